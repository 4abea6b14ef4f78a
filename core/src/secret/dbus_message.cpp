/*
 * Writes and reads D-Bus arguments through libdbus iterators. Containers nest: a property opens a
 * dictionary entry, then a variant inside it, and hands the variant's iterator to a callback that
 * writes the value. A failed append leaves the message half built, so after a false result the
 * message must be dropped and not sent. The read functions do not advance the caller's iterator,
 * so the caller steps to the next argument itself.
 */
#include "dbus_message.hpp"

namespace larkdesk {

namespace {

/// One {sv} entry of a property dictionary: `key`, then a variant of `signature` whose value
/// `append_value(variant)` writes.
template <typename AppendValue>
bool append_property(DBusMessageIter* dict, const char* key, const char* signature,
                     AppendValue append_value) {
  DBusMessageIter entry;
  DBusMessageIter var;
  if (!dbus().message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry))
    return false;
  // The chain stops at the first failure, so the variant is closed here only after its value was
  // written whole.
  bool ok = append_string(&entry, key) &&
            dbus().message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &var) &&
            append_value(&var) && dbus().message_iter_close_container(&entry, &var);
  return dbus().message_iter_close_container(dict, &entry) && ok;
}

}  // namespace

// ---- Message building ----------------------------------------------------------------------

bool append_string(DBusMessageIter* it, const char* s) {
  // libdbus takes the address of the value, which for a string is the address of the pointer, and
  // copies the text into the message.
  return dbus().message_iter_append_basic(it, DBUS_TYPE_STRING, &s);
}

bool append_path(DBusMessageIter* it, const char* s) {
  return dbus().message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &s);
}

bool append_bytes(DBusMessageIter* it, const unsigned char* data, size_t len) {
  DBusMessageIter arr;
  if (!dbus().message_iter_open_container(it, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &arr))
    return false;
  // With `len` 0 the element append is skipped, which leaves a valid array of no bytes.
  if (len > 0 &&
      !dbus().message_iter_append_fixed_array(&arr, DBUS_TYPE_BYTE, &data, static_cast<int>(len))) {
    dbus().message_iter_abandon_container(it, &arr);
    return false;
  }
  return dbus().message_iter_close_container(it, &arr);
}

bool append_paths(DBusMessageIter* it, const std::vector<std::string>& paths) {
  DBusMessageIter arr;
  if (!dbus().message_iter_open_container(it, DBUS_TYPE_ARRAY, DBUS_TYPE_OBJECT_PATH_AS_STRING,
                                          &arr))
    return false;
  for (const std::string& p : paths) {
    if (!append_path(&arr, p.c_str())) {
      dbus().message_iter_abandon_container(it, &arr);
      return false;
    }
  }
  return dbus().message_iter_close_container(it, &arr);
}

bool append_attributes(DBusMessageIter* it, const Attributes& attrs) {
  DBusMessageIter arr;
  // On the wire a dictionary is an array of entries, so each pair gets a container of its own and
  // a repeated key would be written twice.
  if (!dbus().message_iter_open_container(it, DBUS_TYPE_ARRAY, "{ss}", &arr)) return false;
  for (const auto& [k, v] : attrs) {
    DBusMessageIter entry;
    if (!dbus().message_iter_open_container(&arr, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
        !append_string(&entry, k.c_str()) || !append_string(&entry, v.c_str()) ||
        !dbus().message_iter_close_container(&arr, &entry)) {
      dbus().message_iter_abandon_container(it, &arr);
      return false;
    }
  }
  return dbus().message_iter_close_container(it, &arr);
}

/// A property whose value is a text.
bool append_text_property(DBusMessageIter* dict, const char* key, const char* value) {
  return append_property(dict, key, "s",
                         [&](DBusMessageIter* var) { return append_string(var, value); });
}

/// A property whose value is an attribute dictionary.
bool append_attributes_property(DBusMessageIter* dict, const char* key, const Attributes& attrs) {
  // The signature must name exactly what append_attributes writes, so the two change together.
  return append_property(dict, key, "a{ss}",
                         [&](DBusMessageIter* var) { return append_attributes(var, attrs); });
}

// ---- Reply reading (signatures are checked before these run) -------------------------------

std::string read_string(DBusMessageIter* it) {
  const char* s = nullptr;
  dbus().message_iter_get_basic(it, &s);
  // The text belongs to the message, so it is copied to outlive it.
  return s ? s : "";
}

std::vector<std::string> read_paths(DBusMessageIter* it) {
  std::vector<std::string> out;
  DBusMessageIter arr;
  dbus().message_iter_recurse(it, &arr);
  // At the end of the array, or at once in an empty one, the type is no longer an object path and
  // the loop ends.
  while (dbus().message_iter_get_arg_type(&arr) == DBUS_TYPE_OBJECT_PATH) {
    out.push_back(read_string(&arr));
    dbus().message_iter_next(&arr);
  }
  return out;
}

std::vector<unsigned char> read_bytes(DBusMessageIter* it) {
  DBusMessageIter arr;
  dbus().message_iter_recurse(it, &arr);
  const unsigned char* data = nullptr;
  int n = 0;
  // Inside an empty array libdbus reports no element type, so `data` stays null and the result is
  // empty.
  if (dbus().message_iter_get_arg_type(&arr) == DBUS_TYPE_BYTE)
    dbus().message_iter_get_fixed_array(&arr, &data, &n);
  return std::vector<unsigned char>(data, data + (data ? n : 0));
}

}  // namespace larkdesk
