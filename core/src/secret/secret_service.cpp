/*
 * Keeps named secrets in the desktop's Secret Service over D-Bus. A read or write first makes sure
 * of a connection and a session, then searches for the single item that carries the entry's
 * attributes, unlocks it if needed, and passes the secret in a struct that names the session.
 * Connection, session path and optional key are kept between calls and shared by them, so calls on
 * one store must come one at a time. D-Bus failures end as SecretError values, sorted by whether
 * the store could be reached.
 */
#include "secret/secret_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "bus_connection.hpp"
#include "dbus_library.hpp"
#include "dbus_message.hpp"
#include "session_crypto.hpp"
#include "utf8.hpp"

namespace larkdesk {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceIface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionIface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemIface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptIface = "org.freedesktop.Secret.Prompt";
constexpr const char* kSessionIface = "org.freedesktop.Secret.Session";
// The Secret Service answers "/" where it has no object to name: no prompt is needed, no
// collection is behind an alias, or nothing has been created yet.
constexpr const char* kNoPrompt = "/";
constexpr const char* kContentType = "text/plain; charset=utf8";
constexpr const char* kServiceName = "larkdesk";
constexpr const char* kTarget = "default";

// Each line break character becomes one space, so a text from the service such as "a\r\nb" gives
// "a  b" with two spaces and stays on one line.
std::string one_line(std::string_view s) {
  std::string out(s);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

SecretError no_access(std::string_view detail) {
  return {SecretErrorKind::NoStorageAccess,
          "Couldn't access platform secure storage: " + one_line(detail)};
}

SecretError platform(std::string_view detail) {
  return {SecretErrorKind::Other, "Platform secure storage failure: " + one_line(detail)};
}

SecretError out_of_memory() { return platform("out of memory"); }

/// The one conversion of D-Bus failures: an absent bus or service, a refused connection and a
/// locked collection mean the store cannot be reached; everything else is a platform failure.
SecretError to_secret_error(const CallFailure& f) {
  static constexpr std::string_view kAccess[] = {
      DBUS_ERROR_SERVICE_UNKNOWN,
      DBUS_ERROR_NAME_HAS_NO_OWNER,
      DBUS_ERROR_NO_SERVER,
      DBUS_ERROR_NO_REPLY,
      DBUS_ERROR_DISCONNECTED,
      DBUS_ERROR_TIMEOUT,
      DBUS_ERROR_TIMED_OUT,
      DBUS_ERROR_NO_NETWORK,
      DBUS_ERROR_FILE_NOT_FOUND,
      DBUS_ERROR_ACCESS_DENIED,
      DBUS_ERROR_AUTH_FAILED,
      DBUS_ERROR_BAD_ADDRESS,
      "org.freedesktop.Secret.Error.IsLocked",
  };
  const std::string_view name = f.name;
  // The second test is a prefix match, because a service that cannot be started is reported by a
  // family of names, such as org.freedesktop.DBus.Error.Spawn.ExecFailed.
  const bool access =
      std::find(std::begin(kAccess), std::end(kAccess), name) != std::end(kAccess) ||
      name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0;
  // A failure without a name, such as an unexpected reply signature, matches nothing in the list
  // and becomes a platform failure with its bare message.
  std::string detail = f.name.empty() ? f.message : fmt::format("{} ({})", f.message, f.name);
  return access ? no_access(detail) : platform(detail);
}

// The search and the creation of an item both use this set. Changing a value here would leave the
// items already stored unfound, and the next write would create new ones beside them.
Attributes entry_attributes(std::string_view name) {
  return {{"service", kServiceName}, {"username", std::string(name)}, {"target", kTarget}};
}

}  // namespace

// Holds one connection and at most one session on it. Whether `key` is set decides how secrets are
// encoded in both directions, so it must belong to the session that `session_path` names.
struct SecretServiceStore::Impl {
  SecretServiceOptions options;
  // Owned, and released by the destructor. It stays null when connecting fails, so the next call
  // tries again.
  DBusConnection* conn = nullptr;
  // Empty until a session is open; ensure_session takes a non-empty path as the sign that none
  // needs opening.
  std::string session_path;
  std::string algorithm;
  std::optional<SessionKey> key;  // set for the encrypted transport

  explicit Impl(SecretServiceOptions o) : options(o) {}

  ~Impl() {
    // Without a connection libdbus may never have been loaded, so dbus() must not be reached.
    if (!conn) return;
    if (!session_path.empty() && dbus().connection_get_is_connected(conn)) {
      Message close(
          dbus().message_new_method_call(kBusName, session_path.c_str(), kSessionIface, "Close"));
      if (close) {
        // No answer is awaited, since nobody would read it; the flush sends the message out before
        // the connection is closed.
        dbus().message_set_no_reply(close.get(), TRUE);
        dbus().connection_send(conn, close.get(), nullptr);
        dbus().connection_flush(conn);
      }
    }
    dbus().connection_close(conn);
    dbus().connection_unref(conn);
  }

  int timeout_ms() const { return static_cast<int>(options.call_timeout.count()); }

  // The result is null when libdbus is out of memory. A caller that appends arguments must check
  // for that first; call_or_error checks only before sending.
  static Message method(const std::string& path, const char* iface, const char* member) {
    return Message(dbus().message_new_method_call(kBusName, path.c_str(), iface, member));
  }

  tl::expected<Message, CallFailure> call(const Message& msg, const char* signature) const {
    return call_on(conn, msg, signature, timeout_ms());
  }

  // The way to send a request when the caller needs no more than a SecretError.
  // open_encrypted_session uses call() instead, because its caller decides by the D-Bus error
  // name.
  SecretResult<Message> call_or_error(const Message& msg, const char* signature) {
    if (!msg) return tl::unexpected(out_of_memory());
    auto r = call(msg, signature);
    if (!r) return tl::unexpected(to_secret_error(r.error()));
    return std::move(*r);
  }

  // ---- Session ----

  SecretResult<void> ensure_session() {
    // This comes first because everything after it goes through dbus(), which dereferences the
    // library pointer.
    if (!dbus_library()) return tl::unexpected(no_access(dbus_library_error()));
    if (!conn) {
      dbus().threads_init_default();
      ScopedDbusError err;
      // This text is reported only when neither libdbus nor open_session_bus gives a better
      // reason.
      std::string why = "cannot connect to the session bus";
      conn = open_session_bus(err.get(), why, options.call_timeout, *options.clock);
      if (!conn) return tl::unexpected(no_access(err.failure(why).message));
      // A lost bus must be an error of ours, never the end of the process.
      dbus().connection_set_exit_on_disconnect(conn, FALSE);
    }
    // `conn` stays set after a loss and is not reopened, so later calls on this store end here as
    // well.
    if (!dbus().connection_get_is_connected(conn))
      return tl::unexpected(no_access("the session bus connection was lost"));
    if (!session_path.empty()) return {};

    if (options.encrypt) {
      // The failure keeps its D-Bus name because the next step depends on it. NotSupported falls
      // through to the plain session, "internal" becomes a platform failure, and the rest is
      // sorted by to_secret_error.
      auto opened = open_encrypted_session();
      if (opened) return {};
      // Only a service without the algorithm gets the plain transport.
      if (opened.error().name != DBUS_ERROR_NOT_SUPPORTED)
        return tl::unexpected(opened.error().name == "internal" ? platform(opened.error().message)
                                                                : to_secret_error(opened.error()));
    }
    return open_plain_session();
  }

  tl::expected<void, CallFailure> open_encrypted_session() {
    auto kx = KeyExchange::create();
    // A D-Bus error name must contain a dot, so "internal" cannot be confused with a name sent by
    // the service.
    if (!kx) return tl::unexpected(CallFailure{"internal", "random number generator failed"});
    Message msg = method(kServicePath, kServiceIface, "OpenSession");
    if (!msg) return tl::unexpected(CallFailure{"internal", "out of memory"});
    DBusMessageIter it;
    DBusMessageIter var;
    dbus().message_iter_init_append(msg.get(), &it);
    const auto& pub = kx->public_key();
    // The arguments are the algorithm's name and a variant with our public key as bytes; the
    // service's public key comes back in the same form.
    if (!append_string(&it, kDhAlgorithm) ||
        !dbus().message_iter_open_container(&it, DBUS_TYPE_VARIANT, "ay", &var) ||
        !append_bytes(&var, pub.data(), pub.size()) ||
        !dbus().message_iter_close_container(&it, &var))
      return tl::unexpected(CallFailure{"internal", "out of memory"});
    auto reply = call(msg, "vo");
    if (!reply) return tl::unexpected(reply.error());

    DBusMessageIter r;
    DBusMessageIter out;
    dbus().message_iter_init(reply->get(), &r);
    dbus().message_iter_recurse(&r, &out);
    // The signature "vo" does not say what the variant holds, so its content is checked before it
    // is read as bytes.
    if (dbus().message_iter_get_arg_type(&out) != DBUS_TYPE_ARRAY ||
        dbus().message_iter_get_element_type(&out) != DBUS_TYPE_BYTE)
      return tl::unexpected(CallFailure{"internal", "the service sent no session key"});
    auto peer = read_bytes(&out);
    // Reading through `out` did not move `r`, so this steps from the variant to the session path.
    dbus().message_iter_next(&r);
    std::string path = read_string(&r);
    key = kx->agree(peer);
    if (!key)
      return tl::unexpected(CallFailure{"internal", "the service sent an invalid session key"});
    // The path is stored only after the key has been agreed. A failure before this leaves the
    // session unopened, and the next call starts over with a new key exchange.
    session_path = std::move(path);
    algorithm = kDhAlgorithm;
    return {};
  }

  SecretResult<void> open_plain_session() {
    Message msg = method(kServicePath, kServiceIface, "OpenSession");
    if (!msg) return tl::unexpected(out_of_memory());
    DBusMessageIter it;
    DBusMessageIter var;
    dbus().message_iter_init_append(msg.get(), &it);
    // The input argument is a variant for every algorithm, so the plain one, which has nothing to
    // pass, sends an empty string.
    if (!append_string(&it, "plain") ||
        !dbus().message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &var) ||
        !append_string(&var, "") || !dbus().message_iter_close_container(&it, &var))
      return tl::unexpected(out_of_memory());
    auto reply = call_or_error(msg, "vo");
    if (!reply) return tl::unexpected(reply.error());
    DBusMessageIter r;
    dbus().message_iter_init(reply->get(), &r);
    // The variant in front has no use on a plain session and is skipped; the session path follows
    // it.
    dbus().message_iter_next(&r);
    session_path = read_string(&r);
    algorithm = "plain";
    // Without a key, get_secret and write pass the bytes as they are. A key left here would make
    // them encrypt for a session that has none.
    key.reset();
    return {};
  }

  // ---- Prompts ----

  /// Shows the prompt and waits for its Completed signal; returns that signal ("bv").
  SecretResult<Message> run_prompt(const std::string& prompt) {
    // The rule names this prompt's path and is added before Prompt is called. In the other order,
    // a prompt that completes at once could send its signal before the bus routes it here.
    const std::string rule = fmt::format(
        "type='signal',interface='{}',member='Completed',path='{}'", kPromptIface, prompt);
    {
      ScopedDbusError err;
      // Given an error to fill, libdbus waits for the bus's answer, so the rule is in force when
      // this returns.
      dbus().bus_add_match(conn, rule.c_str(), err.get());
      if (dbus().error_is_set(err.get()))
        return tl::unexpected(to_secret_error(err.failure("AddMatch failed")));
    }
    // The result is held while the rule is removed, so the removal happens whether the prompt was
    // completed, dismissed or timed out.
    auto result = wait_for_prompt(prompt);
    dbus().bus_remove_match(conn, rule.c_str(), nullptr);
    return result;
  }

  SecretResult<Message> wait_for_prompt(const std::string& prompt) {
    Message show = method(prompt, kPromptIface, "Prompt");
    DBusMessageIter it;
    if (!show) return tl::unexpected(out_of_memory());
    dbus().message_iter_init_append(show.get(), &it);
    if (!append_string(&it, "")) return tl::unexpected(out_of_memory());
    auto shown = call_or_error(show, "");
    if (!shown) return tl::unexpected(shown.error());

    // The signal may already be queued behind the reply; otherwise wait for it.
    Clock& clock = *options.clock;
    // Counting starts once the service has answered Prompt, so the user has the whole
    // prompt_timeout to respond.
    const auto deadline = clock.now() + options.prompt_timeout;
    for (;;) {
      // Messages other than this prompt's completion are taken off the queue and dropped. The
      // queue is emptied before the connection is checked, so a signal that arrived just before a
      // disconnect still counts.
      while (DBusMessage* raw = dbus().connection_pop_message(conn)) {
        Message m(raw);
        const char* path = dbus().message_get_path(raw);
        if (dbus().message_is_signal(raw, kPromptIface, "Completed") && path && prompt == path) {
          if (!dbus().message_has_signature(raw, "bv"))
            return tl::unexpected(platform("malformed prompt completion"));
          DBusMessageIter r;
          // libdbus writes a boolean as a 32-bit dbus_bool_t, so a one-byte bool would be overrun
          // here.
          dbus_bool_t dismissed = FALSE;
          dbus().message_iter_init(raw, &r);
          dbus().message_iter_get_basic(&r, &dismissed);
          if (dismissed) return tl::unexpected(no_access("the unlock prompt was dismissed"));
          return m;
        }
      }
      if (!dbus().connection_get_is_connected(conn))
        return tl::unexpected(no_access("the session bus connection was lost"));
      auto left = std::chrono::ceil<std::chrono::milliseconds>(clock.blocking_slice(deadline));
      if (left.count() <= 0) {
        // Withdraws the prompt, so that it is not left waiting for an answer nobody will use. The
        // send is best effort: the time-out is reported either way.
        Message dismiss = method(prompt, kPromptIface, "Dismiss");
        if (dismiss) {
          dbus().message_set_no_reply(dismiss.get(), TRUE);
          dbus().connection_send(conn, dismiss.get(), nullptr);
          dbus().connection_flush(conn);
        }
        return tl::unexpected(no_access("the unlock prompt was not answered in time"));
      }
      // This only moves bytes between the socket and the queues; the loop above then takes the
      // messages out. It may return early for unrelated traffic, so the deadline is computed anew
      // on each pass.
      dbus().connection_read_write(conn, static_cast<int>(std::max<long long>(1, left.count())));
    }
  }

  /// Unlocks `objects`; succeeds only when all of them end up unlocked.
  SecretResult<void> unlock(const std::vector<std::string>& objects) {
    // Unlock answers with the objects it unlocked at once and a prompt for the others. For objects
    // A and B, a reply of [A] and a prompt that yields [B] succeeds, while a prompt that yields
    // nothing fails on B.
    Message msg = method(kServicePath, kServiceIface, "Unlock");
    if (!msg) return tl::unexpected(out_of_memory());
    DBusMessageIter it;
    dbus().message_iter_init_append(msg.get(), &it);
    if (!append_paths(&it, objects)) return tl::unexpected(out_of_memory());
    auto reply = call_or_error(msg, "aoo");
    if (!reply) return tl::unexpected(reply.error());
    DBusMessageIter r;
    dbus().message_iter_init(reply->get(), &r);
    std::vector<std::string> unlocked = read_paths(&r);
    dbus().message_iter_next(&r);
    const std::string prompt = read_string(&r);
    if (prompt != kNoPrompt) {
      auto done = run_prompt(prompt);
      if (!done) return tl::unexpected(done.error());
      DBusMessageIter s;
      DBusMessageIter v;
      dbus().message_iter_init(done->get(), &s);
      // Skips the dismissed flag, which wait_for_prompt has already examined.
      dbus().message_iter_next(&s);
      dbus().message_iter_recurse(&s, &v);
      // The result is a variant, so its type is checked first. Another type adds nothing, and the
      // check below then fails for the objects still missing.
      if (dbus().message_iter_get_arg_type(&v) == DBUS_TYPE_ARRAY) {
        auto more = read_paths(&v);
        unlocked.insert(unlocked.end(), more.begin(), more.end());
      }
    }
    for (const std::string& o : objects)
      if (std::find(unlocked.begin(), unlocked.end(), o) == unlocked.end())
        return tl::unexpected(no_access("the collection could not be unlocked"));
    return {};
  }

  // ---- Items ----

  /// The one item of any collection that carries the entry's attributes, unlocked; nothing when
  /// there is none. Several are an error: no read could tell which one holds the entry.
  SecretResult<std::optional<std::string>> entry_item(std::string_view name) {
    Message msg = method(kServicePath, kServiceIface, "SearchItems");
    if (!msg) return tl::unexpected(out_of_memory());
    DBusMessageIter it;
    dbus().message_iter_init_append(msg.get(), &it);
    if (!append_attributes(&it, entry_attributes(name))) return tl::unexpected(out_of_memory());
    auto reply = call_or_error(msg, "aoao");
    if (!reply) return tl::unexpected(reply.error());
    DBusMessageIter r;
    dbus().message_iter_init(reply->get(), &r);
    std::vector<std::string> unlocked = read_paths(&r);
    dbus().message_iter_next(&r);
    std::vector<std::string> locked = read_paths(&r);

    // Locked and unlocked items count alike: one of each makes 2 and is an error, even though one
    // of them could be read right away.
    const size_t matches = unlocked.size() + locked.size();
    if (matches == 0) return std::nullopt;
    if (matches > 1)
      return tl::unexpected(platform(fmt::format("the entry is matched by {} items", matches)));
    // Exactly one match is left at this point, so one of the lists is empty and the other holds
    // the item.
    const std::string item = unlocked.empty() ? locked.front() : unlocked.front();
    if (!locked.empty()) {
      if (auto ok = unlock({item}); !ok) return tl::unexpected(ok.error());
    }
    return item;
  }

  SecretResult<std::string> read(std::string_view name) {
    if (auto ok = ensure_session(); !ok) return tl::unexpected(ok.error());
    auto item = entry_item(name);
    if (!item) return tl::unexpected(item.error());
    // The search itself succeeded, so an empty optional means that no item exists. It has an error
    // kind of its own, which lets callers tell a missing entry from a failure.
    if (!*item)
      return tl::unexpected(
          SecretError{SecretErrorKind::NoEntry, "No matching entry found in secure storage"});
    return get_secret(**item);
  }

  SecretResult<std::string> get_secret(const std::string& item) {
    Message msg = method(item, kItemIface, "GetSecret");
    if (!msg) return tl::unexpected(out_of_memory());
    DBusMessageIter it;
    dbus().message_iter_init_append(msg.get(), &it);
    // The service encodes the secret for the session named here, so this must be the session that
    // `key` belongs to.
    if (!append_path(&it, session_path.c_str())) return tl::unexpected(out_of_memory());
    auto reply = call_or_error(msg, "(oayays)");
    if (!reply) return tl::unexpected(reply.error());
    DBusMessageIter r;
    DBusMessageIter s;
    dbus().message_iter_init(reply->get(), &r);
    dbus().message_iter_recurse(&r, &s);
    dbus().message_iter_next(&s);  // session
    // The parameters are the initialization vector on an encrypted session and are ignored on a
    // plain one. The content type that ends the struct is not read.
    std::vector<unsigned char> params = read_bytes(&s);
    dbus().message_iter_next(&s);
    std::vector<unsigned char> value = read_bytes(&s);

    std::string secret;
    if (key) {
      auto plain = decrypt_secret(*key, params, value);
      if (!plain) return tl::unexpected(platform("the secret could not be decrypted"));
      secret = std::move(*plain);
    } else {
      secret.assign(value.begin(), value.end());
    }
    std::fill(value.begin(), value.end(), static_cast<unsigned char>(0));
    // The result is promised as text, and another program may have stored arbitrary bytes under
    // the same attributes.
    if (!is_valid_utf8(secret)) {
      std::fill(secret.begin(), secret.end(), '\0');
      return tl::unexpected(platform("the stored secret is not valid UTF-8"));
    }
    return secret;
  }

  /// The collection behind the configured alias ("default"), created when there is none.
  SecretResult<std::string> default_collection() {
    Message msg = method(kServicePath, kServiceIface, "ReadAlias");
    if (!msg) return tl::unexpected(out_of_memory());
    DBusMessageIter it;
    dbus().message_iter_init_append(msg.get(), &it);
    // Points into `options`, which lives as long as this object, so it is still valid for the
    // creation request and the error text below.
    const char* alias = options.collection_alias.c_str();
    if (!append_string(&it, alias)) return tl::unexpected(out_of_memory());
    auto reply = call_or_error(msg, "o");
    if (!reply) return tl::unexpected(reply.error());
    DBusMessageIter r;
    dbus().message_iter_init(reply->get(), &r);
    std::string path = read_string(&r);
    // A "/" means that nothing is behind the alias, and only then is a collection created.
    if (path != kNoPrompt) return path;

    Message create = method(kServicePath, kServiceIface, "CreateCollection");
    if (!create) return tl::unexpected(out_of_memory());
    DBusMessageIter c;
    DBusMessageIter props;
    dbus().message_iter_init_append(create.get(), &c);
    // The alias is sent along with the properties, so that the next ReadAlias finds the new
    // collection and does not create a second one.
    if (!dbus().message_iter_open_container(&c, DBUS_TYPE_ARRAY, "{sv}", &props) ||
        !append_text_property(&props, "org.freedesktop.Secret.Collection.Label",
                              "Default keyring") ||
        !dbus().message_iter_close_container(&c, &props) || !append_string(&c, alias))
      return tl::unexpected(out_of_memory());
    auto created = call_or_error(create, "oo");
    if (!created) return tl::unexpected(created.error());
    // `r` is pointed at the new reply, whose arguments are the collection and a prompt.
    dbus().message_iter_init(created->get(), &r);
    path = read_string(&r);
    dbus().message_iter_next(&r);
    const std::string prompt = read_string(&r);
    // The service either creates the collection at once and gives its path, or gives "/" and a
    // prompt. After the prompt, the path comes in the variant of the Completed signal.
    if (path == kNoPrompt && prompt != kNoPrompt) {
      auto done = run_prompt(prompt);
      if (!done) return tl::unexpected(done.error());
      DBusMessageIter s;
      DBusMessageIter v;
      dbus().message_iter_init(done->get(), &s);
      dbus().message_iter_next(&s);
      dbus().message_iter_recurse(&s, &v);
      if (dbus().message_iter_get_arg_type(&v) == DBUS_TYPE_OBJECT_PATH) path = read_string(&v);
    }
    // This also covers a reply with neither a path nor a prompt, and a prompt result that is no
    // object path: `path` is then still "/".
    if (path.empty() || path == kNoPrompt)
      return tl::unexpected(
          no_access(fmt::format("there is no {} collection and none could be created", alias)));
    return path;
  }

  /// Appends the Secret struct (session, parameters, value, content type) holding `secret`.
  bool append_secret(DBusMessageIter* it, const std::optional<EncryptedSecret>& encrypted,
                     std::string_view secret) {
    DBusMessageIter st;
    bool ok = dbus().message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &st) &&
              append_path(&st, session_path.c_str());
    // `encrypted` must be set exactly when the session has a key, because the struct itself does
    // not say which form the value has.
    if (ok && encrypted) {
      ok = append_bytes(&st, encrypted->iv.data(), encrypted->iv.size()) &&
           append_bytes(&st, encrypted->ciphertext.data(), encrypted->ciphertext.size());
    } else if (ok) {
      // The parameters are sent as an empty array and not left out, since the struct needs all
      // four fields to have the type "(oayays)".
      ok = append_bytes(&st, nullptr, 0) &&
           append_bytes(&st, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    }
    // On failure the struct may be left open, so the message is unusable and both callers drop it.
    return ok && append_string(&st, kContentType) && dbus().message_iter_close_container(it, &st);
  }

  /// Stores `secret` in the one item that carries the entry's attributes, wherever it is;
  /// without one, creates the item in the configured collection. (Creating it there while the
  /// entry lives in another collection would leave two matches, which no read accepts.) Several
  /// matching items are the error a read gives.
  SecretResult<void> write(std::string_view name, std::string_view secret) {
    if (auto ok = ensure_session(); !ok) return tl::unexpected(ok.error());
    auto item = entry_item(name);
    if (!item) return tl::unexpected(item.error());

    std::optional<EncryptedSecret> encrypted;
    // Encrypting comes before the choice between SetSecret and CreateItem, so both can use the
    // result and a failure stops the write before a collection or an item is created.
    if (key) {
      encrypted = encrypt_secret(*key, secret);
      if (!encrypted) return tl::unexpected(platform("the secret could not be encrypted"));
    }
    // Only the secret of an existing item is replaced; its label, its attributes and its
    // collection stay as they are.
    if (*item) {
      Message msg = method(**item, kItemIface, "SetSecret");
      if (!msg) return tl::unexpected(out_of_memory());
      DBusMessageIter it;
      dbus().message_iter_init_append(msg.get(), &it);
      if (!append_secret(&it, encrypted, secret)) return tl::unexpected(out_of_memory());
      auto reply = call_or_error(msg, "");
      if (!reply) return tl::unexpected(reply.error());
      return {};
    }

    auto collection = default_collection();
    if (!collection) return tl::unexpected(collection.error());
    // The collection is not asked whether it is locked. unlock succeeds only if the service lists
    // it as unlocked, so CreateItem is not sent to one that stayed locked.
    if (auto ok = unlock({*collection}); !ok) return tl::unexpected(ok.error());
    Message msg = method(*collection, kCollectionIface, "CreateItem");
    if (!msg) return tl::unexpected(out_of_memory());
    DBusMessageIter it;
    DBusMessageIter props;
    dbus().message_iter_init_append(msg.get(), &it);
    const std::string label = fmt::format("{} {}", kServiceName, name);
    // Asks the service to overwrite an item with the same attributes in this collection, in case
    // one has appeared since the search, so that no second match is created.
    dbus_bool_t replace = TRUE;
    // The arguments must go in the order CreateItem expects: properties, secret, replace flag. The
    // chain stops at the first failure, and the message is then dropped unsent.
    bool ok = dbus().message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &props) &&
              append_text_property(&props, "org.freedesktop.Secret.Item.Label", label.c_str()) &&
              append_attributes_property(&props, "org.freedesktop.Secret.Item.Attributes",
                                         entry_attributes(name)) &&
              dbus().message_iter_close_container(&it, &props) &&
              append_secret(&it, encrypted, secret) &&
              dbus().message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &replace);
    if (!ok) return tl::unexpected(out_of_memory());

    auto reply = call_or_error(msg, "oo");
    if (!reply) return tl::unexpected(reply.error());
    DBusMessageIter r;
    dbus().message_iter_init(reply->get(), &r);
    const std::string created = read_string(&r);
    dbus().message_iter_next(&r);
    const std::string prompt = read_string(&r);
    // A path other than "/" means that the item exists. Otherwise the write is complete only after
    // the prompt, and a dismissed prompt is an error. The path in the prompt's result is not
    // needed and not read.
    if (created == kNoPrompt && prompt != kNoPrompt) {
      auto done = run_prompt(prompt);
      if (!done) return tl::unexpected(done.error());
    }
    return {};
  }
};

// Nothing is opened here: the first read or write loads libdbus and connects, so creating a store
// cannot fail for want of a bus.
SecretServiceStore::SecretServiceStore(SecretServiceOptions options)
    : impl_(std::make_unique<Impl>(options)) {}

// Defined where Impl is complete, because unique_ptr needs the whole type to delete it.
SecretServiceStore::~SecretServiceStore() = default;

SecretResult<std::string> SecretServiceStore::read(std::string_view name) {
  // The name travels as a D-Bus string, which must be valid UTF-8 and is passed to libdbus as a C
  // string. A name of "a", NUL, "b" would be cut to "a" and find another entry.
  if (!is_valid_utf8(name) || name.find('\0') != std::string_view::npos)
    return tl::unexpected(platform("invalid entry name"));
  return impl_->read(name);
}

SecretResult<void> SecretServiceStore::write(std::string_view name, std::string_view secret) {
  // Only the name is checked: the secret travels as a byte array with its length, so a NUL inside
  // it is kept.
  if (!is_valid_utf8(name) || name.find('\0') != std::string_view::npos)
    return tl::unexpected(platform("invalid entry name"));
  return impl_->write(name, secret);
}

// Empty until a read or write has opened a session, then "plain" or the name of the key exchange
// algorithm.
std::string SecretServiceStore::session_algorithm() const { return impl_->algorithm; }

std::unique_ptr<SecretStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace larkdesk
