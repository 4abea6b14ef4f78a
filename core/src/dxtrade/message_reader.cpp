#include <utility>

#include "dxtrade/message.hpp"
#include "json/member_list.hpp"
#include "message_dispatch.hpp"

namespace larkdesk::dxtrade {

using json::Element;

namespace {

// One parser per thread for every message: a fresh one would allocate its buffers, and fault
// their pages in, for each message again. Nothing parsed outlives a call. The buffers take about
// 15 bytes per byte of capacity: a parser grown by a message up to 1 MiB keeps about 15 MiB; one
// grown by a larger message gives its buffers back at once.
constexpr std::size_t kKeepCapacity = 1 << 20;

/// The elements of a list body, each a piece of the message's text parsed on its own. The
/// envelope is an object holding the list, so an element may nest two levels less than a text.
class ElementList {
 public:
  ElementList(const std::vector<std::string_view>& elements, const char* readable_end)
      : elements_(elements), readable_end_(readable_end) {}
  ~ElementList() { parser().release(kKeepCapacity); }

  /// Every element decoded as R; absent when one does not parse (see parsed()) or decode. The
  /// elements after one that does not decode are still parsed, as the whole text would be.
  template <typename R>
  std::optional<std::vector<R>> list() const {
    std::vector<R> items;
    json::detail::reserve_records(items, elements_.size());
    bool decoded = true;
    for (std::string_view element : elements_) {
      auto root = parse(element);
      if (!root) return parsed_ = false, std::nullopt;
      if (decoded && !json::from_json_into<R>(*root, items.emplace_back())) decoded = false;
    }
    if (!decoded) return std::nullopt;
    return items;
  }

  /// False once an element did not parse: the message's text is not JSON.
  bool parsed() const { return parsed_; }

  /// The list as compact JSON text, as json::to_text gives it for the whole list.
  std::string compact_text() const {
    std::string text = "[";
    for (std::string_view element : elements_) {
      if (text.size() > 1) text += ',';
      if (auto root = parse(element)) text += json::to_text(*root);
    }
    return text += ']';
  }

 private:
  static json::ReusedParser& parser() {
    thread_local json::ReusedParser parser(json::kMaxDepth - 2);
    return parser;
  }
  Result<Element> parse(std::string_view element) const {
    const char* end = element.data() + element.size();
    return parser().parse(element, static_cast<std::size_t>(readable_end_ - end));
  }

  const std::vector<std::string_view>& elements_;
  const char* readable_end_;
  mutable bool parsed_ = true;
};

/// Decodes the whole text with one parse of it.
std::optional<DxTradeMessage> message_whole(std::string_view text, std::size_t readable_past_end,
                                            std::string* owner) {
  thread_local json::ReusedParser parser;
  std::optional<DxTradeMessage> message;
  auto root = parser.parse(text, readable_past_end);
  // The parsed document holds its own copy of everything: the text can go before the records
  // are built, so a big message is not held twice while it is decoded.
  if (owner) std::string().swap(*owner);
  if (root) {
    if (auto env = decode_envelope(*root)) message = std::move(*env).into_message();
  }
  parser.release(kKeepCapacity);
  return message;
}

/// Decodes a text whose body is the list `list`: the envelope is parsed with an empty list in
/// the body's place, and a list of records one element at a time, so that no parse covers the
/// whole of a big push (its index takes several times the text's size). The result is the whole
/// text's: the pieces are the text's own bytes, and the separators between them were checked.
std::optional<DxTradeMessage> message_split(std::string_view text, std::size_t readable_past_end,
                                            std::string* owner, const json::MemberList& list) {
  std::string envelope_text;
  envelope_text.reserve(text.size() - (list.value_end - list.value_begin) + 2);
  envelope_text.append(text.substr(0, list.value_begin))
      .append("[]")
      .append(text.substr(list.value_end));
  auto doc = json::parse(envelope_text);
  if (!doc) return std::nullopt;
  // An envelope that does not decode here does not decode in the whole text either.
  auto env = decode_envelope(doc->root());
  if (!env) return std::nullopt;
  const ElementList elements(list.elements, text.data() + text.size() + readable_past_end);
  std::optional<DxTradeMessage> message;
  if (!convert_list(env->type, account_text(*env), elements, message))
    return message_whole(text, readable_past_end, owner);
  if (!elements.parsed()) return std::nullopt;
  if (!message) message = msg::Unknown{std::string(env->type), RawJson{elements.compact_text()}};
  if (owner) std::string().swap(*owner);
  return message;
}

}  // namespace

std::optional<DxTradeMessage> message_from_text(std::string_view text) {
  return message_from_text(text, 0, nullptr);
}

std::optional<DxTradeMessage> message_from_text(std::string_view text,
                                                std::size_t readable_past_end, std::string* owner,
                                                std::size_t split_lists_from) {
  if (text.size() >= split_lists_from) {
    if (std::optional<json::MemberList> list = json::find_member_list(text, "body"))
      return message_split(text, readable_past_end, owner, *list);
  }
  return message_whole(text, readable_past_end, owner);
}

}  // namespace larkdesk::dxtrade
