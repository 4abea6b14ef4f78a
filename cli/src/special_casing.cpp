#include "special_casing.hpp"

#include <algorithm>
#include <iterator>

namespace larkdesk::cli {

namespace {

struct Mapping {
  char32_t cp;
  const char* upper;
};

// Sorted by code point.
constexpr Mapping kMappings[] = {
    {0x00DF, "\x53\x53"},                  // U+00DF -> U+0053 U+0053
    {0x0149, "\xca\xbc\x4e"},              // U+0149 -> U+02BC U+004E
    {0x01F0, "\x4a\xcc\x8c"},              // U+01F0 -> U+004A U+030C
    {0x0390, "\xce\x99\xcc\x88\xcc\x81"},  // U+0390 -> U+0399 U+0308 U+0301
    {0x03B0, "\xce\xa5\xcc\x88\xcc\x81"},  // U+03B0 -> U+03A5 U+0308 U+0301
    {0x0587, "\xd4\xb5\xd5\x92"},          // U+0587 -> U+0535 U+0552
    {0x1E96, "\x48\xcc\xb1"},              // U+1E96 -> U+0048 U+0331
    {0x1E97, "\x54\xcc\x88"},              // U+1E97 -> U+0054 U+0308
    {0x1E98, "\x57\xcc\x8a"},              // U+1E98 -> U+0057 U+030A
    {0x1E99, "\x59\xcc\x8a"},              // U+1E99 -> U+0059 U+030A
    {0x1E9A, "\x41\xca\xbe"},              // U+1E9A -> U+0041 U+02BE
    {0x1F50, "\xce\xa5\xcc\x93"},          // U+1F50 -> U+03A5 U+0313
    {0x1F52, "\xce\xa5\xcc\x93\xcc\x80"},  // U+1F52 -> U+03A5 U+0313 U+0300
    {0x1F54, "\xce\xa5\xcc\x93\xcc\x81"},  // U+1F54 -> U+03A5 U+0313 U+0301
    {0x1F56, "\xce\xa5\xcc\x93\xcd\x82"},  // U+1F56 -> U+03A5 U+0313 U+0342
    {0x1F80, "\xe1\xbc\x88\xce\x99"},      // U+1F80 -> U+1F08 U+0399
    {0x1F81, "\xe1\xbc\x89\xce\x99"},      // U+1F81 -> U+1F09 U+0399
    {0x1F82, "\xe1\xbc\x8a\xce\x99"},      // U+1F82 -> U+1F0A U+0399
    {0x1F83, "\xe1\xbc\x8b\xce\x99"},      // U+1F83 -> U+1F0B U+0399
    {0x1F84, "\xe1\xbc\x8c\xce\x99"},      // U+1F84 -> U+1F0C U+0399
    {0x1F85, "\xe1\xbc\x8d\xce\x99"},      // U+1F85 -> U+1F0D U+0399
    {0x1F86, "\xe1\xbc\x8e\xce\x99"},      // U+1F86 -> U+1F0E U+0399
    {0x1F87, "\xe1\xbc\x8f\xce\x99"},      // U+1F87 -> U+1F0F U+0399
    {0x1F88, "\xe1\xbc\x88\xce\x99"},      // U+1F88 -> U+1F08 U+0399
    {0x1F89, "\xe1\xbc\x89\xce\x99"},      // U+1F89 -> U+1F09 U+0399
    {0x1F8A, "\xe1\xbc\x8a\xce\x99"},      // U+1F8A -> U+1F0A U+0399
    {0x1F8B, "\xe1\xbc\x8b\xce\x99"},      // U+1F8B -> U+1F0B U+0399
    {0x1F8C, "\xe1\xbc\x8c\xce\x99"},      // U+1F8C -> U+1F0C U+0399
    {0x1F8D, "\xe1\xbc\x8d\xce\x99"},      // U+1F8D -> U+1F0D U+0399
    {0x1F8E, "\xe1\xbc\x8e\xce\x99"},      // U+1F8E -> U+1F0E U+0399
    {0x1F8F, "\xe1\xbc\x8f\xce\x99"},      // U+1F8F -> U+1F0F U+0399
    {0x1F90, "\xe1\xbc\xa8\xce\x99"},      // U+1F90 -> U+1F28 U+0399
    {0x1F91, "\xe1\xbc\xa9\xce\x99"},      // U+1F91 -> U+1F29 U+0399
    {0x1F92, "\xe1\xbc\xaa\xce\x99"},      // U+1F92 -> U+1F2A U+0399
    {0x1F93, "\xe1\xbc\xab\xce\x99"},      // U+1F93 -> U+1F2B U+0399
    {0x1F94, "\xe1\xbc\xac\xce\x99"},      // U+1F94 -> U+1F2C U+0399
    {0x1F95, "\xe1\xbc\xad\xce\x99"},      // U+1F95 -> U+1F2D U+0399
    {0x1F96, "\xe1\xbc\xae\xce\x99"},      // U+1F96 -> U+1F2E U+0399
    {0x1F97, "\xe1\xbc\xaf\xce\x99"},      // U+1F97 -> U+1F2F U+0399
    {0x1F98, "\xe1\xbc\xa8\xce\x99"},      // U+1F98 -> U+1F28 U+0399
    {0x1F99, "\xe1\xbc\xa9\xce\x99"},      // U+1F99 -> U+1F29 U+0399
    {0x1F9A, "\xe1\xbc\xaa\xce\x99"},      // U+1F9A -> U+1F2A U+0399
    {0x1F9B, "\xe1\xbc\xab\xce\x99"},      // U+1F9B -> U+1F2B U+0399
    {0x1F9C, "\xe1\xbc\xac\xce\x99"},      // U+1F9C -> U+1F2C U+0399
    {0x1F9D, "\xe1\xbc\xad\xce\x99"},      // U+1F9D -> U+1F2D U+0399
    {0x1F9E, "\xe1\xbc\xae\xce\x99"},      // U+1F9E -> U+1F2E U+0399
    {0x1F9F, "\xe1\xbc\xaf\xce\x99"},      // U+1F9F -> U+1F2F U+0399
    {0x1FA0, "\xe1\xbd\xa8\xce\x99"},      // U+1FA0 -> U+1F68 U+0399
    {0x1FA1, "\xe1\xbd\xa9\xce\x99"},      // U+1FA1 -> U+1F69 U+0399
    {0x1FA2, "\xe1\xbd\xaa\xce\x99"},      // U+1FA2 -> U+1F6A U+0399
    {0x1FA3, "\xe1\xbd\xab\xce\x99"},      // U+1FA3 -> U+1F6B U+0399
    {0x1FA4, "\xe1\xbd\xac\xce\x99"},      // U+1FA4 -> U+1F6C U+0399
    {0x1FA5, "\xe1\xbd\xad\xce\x99"},      // U+1FA5 -> U+1F6D U+0399
    {0x1FA6, "\xe1\xbd\xae\xce\x99"},      // U+1FA6 -> U+1F6E U+0399
    {0x1FA7, "\xe1\xbd\xaf\xce\x99"},      // U+1FA7 -> U+1F6F U+0399
    {0x1FA8, "\xe1\xbd\xa8\xce\x99"},      // U+1FA8 -> U+1F68 U+0399
    {0x1FA9, "\xe1\xbd\xa9\xce\x99"},      // U+1FA9 -> U+1F69 U+0399
    {0x1FAA, "\xe1\xbd\xaa\xce\x99"},      // U+1FAA -> U+1F6A U+0399
    {0x1FAB, "\xe1\xbd\xab\xce\x99"},      // U+1FAB -> U+1F6B U+0399
    {0x1FAC, "\xe1\xbd\xac\xce\x99"},      // U+1FAC -> U+1F6C U+0399
    {0x1FAD, "\xe1\xbd\xad\xce\x99"},      // U+1FAD -> U+1F6D U+0399
    {0x1FAE, "\xe1\xbd\xae\xce\x99"},      // U+1FAE -> U+1F6E U+0399
    {0x1FAF, "\xe1\xbd\xaf\xce\x99"},      // U+1FAF -> U+1F6F U+0399
    {0x1FB2, "\xe1\xbe\xba\xce\x99"},      // U+1FB2 -> U+1FBA U+0399
    {0x1FB3, "\xce\x91\xce\x99"},          // U+1FB3 -> U+0391 U+0399
    {0x1FB4, "\xce\x86\xce\x99"},          // U+1FB4 -> U+0386 U+0399
    {0x1FB6, "\xce\x91\xcd\x82"},          // U+1FB6 -> U+0391 U+0342
    {0x1FB7, "\xce\x91\xcd\x82\xce\x99"},  // U+1FB7 -> U+0391 U+0342 U+0399
    {0x1FBC, "\xce\x91\xce\x99"},          // U+1FBC -> U+0391 U+0399
    {0x1FC2, "\xe1\xbf\x8a\xce\x99"},      // U+1FC2 -> U+1FCA U+0399
    {0x1FC3, "\xce\x97\xce\x99"},          // U+1FC3 -> U+0397 U+0399
    {0x1FC4, "\xce\x89\xce\x99"},          // U+1FC4 -> U+0389 U+0399
    {0x1FC6, "\xce\x97\xcd\x82"},          // U+1FC6 -> U+0397 U+0342
    {0x1FC7, "\xce\x97\xcd\x82\xce\x99"},  // U+1FC7 -> U+0397 U+0342 U+0399
    {0x1FCC, "\xce\x97\xce\x99"},          // U+1FCC -> U+0397 U+0399
    {0x1FD2, "\xce\x99\xcc\x88\xcc\x80"},  // U+1FD2 -> U+0399 U+0308 U+0300
    {0x1FD3, "\xce\x99\xcc\x88\xcc\x81"},  // U+1FD3 -> U+0399 U+0308 U+0301
    {0x1FD6, "\xce\x99\xcd\x82"},          // U+1FD6 -> U+0399 U+0342
    {0x1FD7, "\xce\x99\xcc\x88\xcd\x82"},  // U+1FD7 -> U+0399 U+0308 U+0342
    {0x1FE2, "\xce\xa5\xcc\x88\xcc\x80"},  // U+1FE2 -> U+03A5 U+0308 U+0300
    {0x1FE3, "\xce\xa5\xcc\x88\xcc\x81"},  // U+1FE3 -> U+03A5 U+0308 U+0301
    {0x1FE4, "\xce\xa1\xcc\x93"},          // U+1FE4 -> U+03A1 U+0313
    {0x1FE6, "\xce\xa5\xcd\x82"},          // U+1FE6 -> U+03A5 U+0342
    {0x1FE7, "\xce\xa5\xcc\x88\xcd\x82"},  // U+1FE7 -> U+03A5 U+0308 U+0342
    {0x1FF2, "\xe1\xbf\xba\xce\x99"},      // U+1FF2 -> U+1FFA U+0399
    {0x1FF3, "\xce\xa9\xce\x99"},          // U+1FF3 -> U+03A9 U+0399
    {0x1FF4, "\xce\x8f\xce\x99"},          // U+1FF4 -> U+038F U+0399
    {0x1FF6, "\xce\xa9\xcd\x82"},          // U+1FF6 -> U+03A9 U+0342
    {0x1FF7, "\xce\xa9\xcd\x82\xce\x99"},  // U+1FF7 -> U+03A9 U+0342 U+0399
    {0x1FFC, "\xce\xa9\xce\x99"},          // U+1FFC -> U+03A9 U+0399
    {0xFB00, "\x46\x46"},                  // U+FB00 -> U+0046 U+0046
    {0xFB01, "\x46\x49"},                  // U+FB01 -> U+0046 U+0049
    {0xFB02, "\x46\x4c"},                  // U+FB02 -> U+0046 U+004C
    {0xFB03, "\x46\x46\x49"},              // U+FB03 -> U+0046 U+0046 U+0049
    {0xFB04, "\x46\x46\x4c"},              // U+FB04 -> U+0046 U+0046 U+004C
    {0xFB05, "\x53\x54"},                  // U+FB05 -> U+0053 U+0054
    {0xFB06, "\x53\x54"},                  // U+FB06 -> U+0053 U+0054
    {0xFB13, "\xd5\x84\xd5\x86"},          // U+FB13 -> U+0544 U+0546
    {0xFB14, "\xd5\x84\xd4\xb5"},          // U+FB14 -> U+0544 U+0535
    {0xFB15, "\xd5\x84\xd4\xbb"},          // U+FB15 -> U+0544 U+053B
    {0xFB16, "\xd5\x8e\xd5\x86"},          // U+FB16 -> U+054E U+0546
    {0xFB17, "\xd5\x84\xd4\xbd"},          // U+FB17 -> U+0544 U+053D
};

}  // namespace

std::string_view multi_char_upper(char32_t cp) {
  const Mapping* end = std::end(kMappings);
  const Mapping* it = std::lower_bound(std::begin(kMappings), end, cp,
                                       [](const Mapping& m, char32_t c) { return m.cp < c; });
  if (it == end || it->cp != cp) return {};
  return it->upper;
}

}  // namespace larkdesk::cli
