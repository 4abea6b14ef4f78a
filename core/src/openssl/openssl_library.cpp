#include "openssl/openssl_library.hpp"

#if LARKDESK_LAZY_OPENSSL

#include <unistd.h>

#include "fd_write.hpp"
#include "shared_library.hpp"

// Every function name is a global entry point that jumps through its slot. A slot starts at the
// function's lazy entry, which hands the slot's address to larkdesk_openssl_resolve; that saves
// the argument registers, binds every slot (larkdesk_openssl_bind), restores them and jumps on
// to the real function, so the first call of each function arrives with its arguments intact.
// clang-format off
#define LARKDESK_OPENSSL_FUNCTION(name)                      \
  asm(".text\n"                                              \
      ".globl " #name "\n"                                   \
      ".type " #name ", @function\n"                         \
      #name ":\n"                                            \
      "  jmp *larkdesk_openssl_slot_" #name "(%rip)\n"       \
      ".size " #name ", .-" #name "\n"                       \
      "larkdesk_openssl_lazy_" #name ":\n"                   \
      "  leaq larkdesk_openssl_slot_" #name "(%rip), %r11\n" \
      "  jmp larkdesk_openssl_resolve\n"                     \
      ".data\n"                                              \
      ".balign 8\n"                                          \
      ".globl larkdesk_openssl_slot_" #name "\n"             \
      ".hidden larkdesk_openssl_slot_" #name "\n"            \
      "larkdesk_openssl_slot_" #name ":\n"                   \
      "  .quad larkdesk_openssl_lazy_" #name "\n"            \
      ".text\n");
// clang-format on
#include "openssl/functions.def"
#undef LARKDESK_OPENSSL_FUNCTION

// At entry the stack is as the caller left it (return address on top, so 8 bytes off 16-byte
// alignment); seven pushes and the vector registers' 128 bytes put the call below on alignment.
asm(".text\n"
    ".hidden larkdesk_openssl_resolve\n"
    "larkdesk_openssl_resolve:\n"
    "  pushq %rdi\n"
    "  pushq %rsi\n"
    "  pushq %rdx\n"
    "  pushq %rcx\n"
    "  pushq %r8\n"
    "  pushq %r9\n"
    "  pushq %rax\n"
    "  subq $128, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n"
    "  movdqu %xmm1, 16(%rsp)\n"
    "  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n"
    "  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n"
    "  movdqu %xmm7, 112(%rsp)\n"
    "  movq %r11, %rdi\n"
    "  call larkdesk_openssl_bind\n"
    "  movq %rax, %r11\n"
    "  movdqu 0(%rsp), %xmm0\n"
    "  movdqu 16(%rsp), %xmm1\n"
    "  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n"
    "  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n"
    "  movdqu 112(%rsp), %xmm7\n"
    "  addq $128, %rsp\n"
    "  popq %rax\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rcx\n"
    "  popq %rdx\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  jmp *%r11\n");

#define LARKDESK_OPENSSL_FUNCTION(name) extern "C" void* larkdesk_openssl_slot_##name;
#include "openssl/functions.def"
#undef LARKDESK_OPENSSL_FUNCTION

namespace larkdesk::openssl {
namespace {

struct Binding {
  const char* name;
  void** slot;
};

constexpr Binding kBindings[] = {
#define LARKDESK_OPENSSL_FUNCTION(name) {#name, &larkdesk_openssl_slot_##name},
#include "openssl/functions.def"
#undef LARKDESK_OPENSSL_FUNCTION
};

struct Loaded {
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded l;
  // libssl brings libcrypto; looking a name up through libssl's handle finds both.
  SharedLibrary lib = open_shared_library("libssl.so.3", "OpenSSL");
  for (const Binding& b : kBindings) {
    void* symbol = lib.symbol(b.name);
    if (!symbol) {
      l.error = lib.error;
      return l;
    }
    __atomic_store_n(b.slot, symbol, __ATOMIC_RELEASE);
  }
  l.ok = true;
  return l;
}

const Loaded& loaded() {
  static const Loaded l = load();
  return l;
}

}  // namespace

bool library_loaded() { return loaded().ok; }

const std::string& library_error() { return loaded().error; }

}  // namespace larkdesk::openssl

/// Called by the lazy entries with the slot of the function called: binds all slots and returns
/// the function. Without OpenSSL there is nothing to return to, so the program ends.
extern "C" __attribute__((visibility("hidden"), used)) void* larkdesk_openssl_bind(void** slot) {
  if (!larkdesk::openssl::library_loaded()) {
    larkdesk::write_stderr_line("larkdesk-cli: " + larkdesk::openssl::library_error());
    ::_exit(1);
  }
  return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

#else

namespace larkdesk::openssl {

bool library_loaded() { return true; }

const std::string& library_error() {
  static const std::string none;
  return none;
}

}  // namespace larkdesk::openssl

#endif
