/*
 * Converts Config to and from its JSON file form and answers token-expiry questions. ToJson writes
 * every section under fixed keys, with times as RFC 3339 strings. FromJson starts from a zero
 * Config and reads each section through a Reader. All Readers of one call share one failure slot:
 * the first type or time-parse error is kept and later ones are dropped. Reading continues through
 * the whole tree before that error is returned, and a missing section or member leaves its zero
 * value.
 */
#include "config/config.h"

namespace tovik::config {
namespace {

// NeedsRefresh turns true this long before expires_at.
constexpr auto kRefreshWindow = std::chrono::hours(24);

// Reads members of one JSON object into fields, remembering the first type
// error. A missing or null member leaves the field as it is.
class Reader {
 public:
  // A null object, as for a missing section, is accepted and yields no members. Any other
  // non-object fails under its own path, so an "auth" that is a string gives "field auth of type
  // object".
  Reader(const Json& object, std::string path, std::optional<Error>& failure)
      : object_(object), path_(std::move(path)), failure_(failure) {
    if (!object_.is_null() && !object_.is_object()) Fail(path_, "object");
  }

  void Text(const char* key, std::string& out) {
    if (const Json* v = Find(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        Fail(key, "string");
      }
    }
  }
  void Bool(const char* key, bool& out) {
    if (const Json* v = Find(key)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        Fail(key, "bool");
      }
    }
  }
  void Int(const char* key, int64_t& out) {
    if (const Json* v = Find(key)) {
      if (v->is_number_integer()) {
        out = v->get<int64_t>();
      } else {
        Fail(key, "int64");
      }
    }
  }
  void List(const char* key, std::vector<std::string>& out) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return Fail(key, "[]string");
    // Replaces the list rather than appending to it. A non-string item stops partway and leaves
    // only the strings read before it.
    out.clear();
    for (const Json& item : *v) {
      if (!item.is_string()) return Fail(key, "[]string");
      out.push_back(item.get<std::string>());
    }
  }
  void TimeValue(const char* key, Time& out) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_string()) return Fail(key, "time");
    // A parse error is stored as it is, without the field name that Fail would add.
    auto parsed = ParseRFC3339(v->get<std::string>());
    if (!parsed) {
      if (!failure_) failure_ = parsed.error();
      return;
    }
    out = *parsed;
  }
  // The path grows by key: the root "" with "auth" gives "auth", and "auth" with "x" gives
  // "auth.x". A missing member gives a Reader over a null, so every lookup through it finds
  // nothing.
  Reader Object(const char* key) {
    const Json* v = Find(key);
    // Static so the reference held by the returned Reader outlives this call.
    static const Json kNull;
    return Reader(v == nullptr ? kNull : *v, path_.empty() ? key : path_ + "." + key, failure_);
  }

 private:
  const Json* Find(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    // Treating null like absence lets "token": null leave the field unchanged.
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // Only the first failure is recorded. The field name joins the path and the key, so path "auth"
  // with key "token" gives "auth.token", and at the root the key stands alone.
  void Fail(std::string_view key, std::string_view want) {
    if (failure_) return;
    const std::string field = path_.empty() || key == path_ ? std::string(key) : path_ + "." + std::string(key);
    failure_ = Errorf("json: cannot unmarshal into field {} of type {}", field, want);
  }

  // A reference: the Json passed in must outlive the Reader.
  const Json& object_;
  std::string path_;
  // Shared by every Reader of one FromJson call.
  std::optional<Error>& failure_;
};

}  // namespace

bool AuthInfo::IsExpired() const {
  // Without a token the record counts as expired, whatever expires_at says.
  if (token.empty()) return true;
  return Now().After(expires_at);
}

bool AuthInfo::IsRefreshExpired() const {
  if (refresh_token.empty()) return true;
  // A zero expiry means none is known, so the refresh token still counts as valid.
  if (refresh_expires_at.IsZero()) return false;
  return Now().After(refresh_expires_at);
}

bool AuthInfo::NeedsRefresh() const {
  if (token.empty()) return false;
  // If expires_at is noon tomorrow, this is true from noon today on.
  return Now().After(expires_at.Add(-kRefreshWindow));
}

OrderedJson ToJson(const Config& c) {
  OrderedJson j;
  j["version"] = c.version;
  j["user"] = {{"id", c.user.id}, {"email", c.user.email}, {"username", c.user.username}};
  j["auth"] = {{"token", c.auth.token},
               {"refresh_token", c.auth.refresh_token},
               {"expires_at", FormatRFC3339(c.auth.expires_at)},
               {"refresh_expires_at", FormatRFC3339(c.auth.refresh_expires_at)},
               {"token_type", c.auth.token_type}};
  j["pc_info"] = {{"tailscale_ip", c.pc_info.tailscale_ip},
                  {"tailscale_ipv6", c.pc_info.tailscale_ipv6},
                  {"hostname", c.pc_info.hostname},
                  {"platform", c.pc_info.platform},
                  {"arch", c.pc_info.arch},
                  {"os_version", c.pc_info.os_version},
                  {"username", c.pc_info.username},
                  {"ssh_port", c.pc_info.ssh_port},
                  {"ssh_username", c.pc_info.ssh_username},
                  {"tmux_sessions", OrderedJson::array()},
                  {"last_seen", FormatRFC3339(c.pc_info.last_seen)}};
  for (const auto& s : c.pc_info.tmux_sessions) j["pc_info"]["tmux_sessions"].push_back(s);
  j["heartbeat"] = {{"enabled", c.heartbeat.enabled},
                    {"interval", c.heartbeat.interval},
                    {"last_run", FormatRFC3339(c.heartbeat.last_run)},
                    {"next_run", FormatRFC3339(c.heartbeat.next_run)}};
  j["notify"] = {{"enabled", c.notify.enabled},
                 {"cloud_push", c.notify.cloud_push},
                 {"local_notification", c.notify.local_notification},
                 {"tools", c.notify.tools},
                 {"alerts", c.notify.alerts},
                 {"sound_enabled", c.notify.sound_enabled}};
  j["services"] = {{"systemd_enabled", c.services.systemd_enabled},
                   {"launchd_enabled", c.services.launchd_enabled},
                   {"service_name", c.services.service_name},
                   {"install_path", c.services.install_path}};
  j["logs"] = {{"enabled", c.logs.enabled},
               {"path", c.logs.path},
               {"max_size_mb", c.logs.max_size_mb},
               {"max_backups", c.logs.max_backups}};
  return j;
}

Result<Config> FromJson(const Json& json) {
  // A non-object top level fails at once. Nested sections are checked by Reader instead.
  if (!json.is_object()) return Error("json: cannot unmarshal non-object into Config");
  Config c;
  std::optional<Error> failure;
  Reader root(json, "", failure);
  root.Text("version", c.version);

  Reader user = root.Object("user");
  user.Text("id", c.user.id);
  user.Text("email", c.user.email);
  user.Text("username", c.user.username);

  Reader auth = root.Object("auth");
  auth.Text("token", c.auth.token);
  auth.Text("refresh_token", c.auth.refresh_token);
  auth.TimeValue("expires_at", c.auth.expires_at);
  auth.TimeValue("refresh_expires_at", c.auth.refresh_expires_at);
  auth.Text("token_type", c.auth.token_type);

  Reader pc = root.Object("pc_info");
  pc.Text("tailscale_ip", c.pc_info.tailscale_ip);
  pc.Text("tailscale_ipv6", c.pc_info.tailscale_ipv6);
  pc.Text("hostname", c.pc_info.hostname);
  pc.Text("platform", c.pc_info.platform);
  pc.Text("arch", c.pc_info.arch);
  pc.Text("os_version", c.pc_info.os_version);
  pc.Text("username", c.pc_info.username);
  pc.Int("ssh_port", c.pc_info.ssh_port);
  pc.Text("ssh_username", c.pc_info.ssh_username);
  pc.List("tmux_sessions", c.pc_info.tmux_sessions);
  pc.TimeValue("last_seen", c.pc_info.last_seen);

  Reader hb = root.Object("heartbeat");
  hb.Bool("enabled", c.heartbeat.enabled);
  hb.Int("interval", c.heartbeat.interval);
  hb.TimeValue("last_run", c.heartbeat.last_run);
  hb.TimeValue("next_run", c.heartbeat.next_run);

  Reader notify = root.Object("notify");
  notify.Bool("enabled", c.notify.enabled);
  notify.Bool("cloud_push", c.notify.cloud_push);
  notify.Bool("local_notification", c.notify.local_notification);
  notify.List("tools", c.notify.tools);
  notify.List("alerts", c.notify.alerts);
  notify.Bool("sound_enabled", c.notify.sound_enabled);

  Reader services = root.Object("services");
  services.Bool("systemd_enabled", c.services.systemd_enabled);
  services.Bool("launchd_enabled", c.services.launchd_enabled);
  services.Text("service_name", c.services.service_name);
  services.Text("install_path", c.services.install_path);

  Reader logs = root.Object("logs");
  logs.Bool("enabled", c.logs.enabled);
  logs.Text("path", c.logs.path);
  logs.Int("max_size_mb", c.logs.max_size_mb);
  logs.Int("max_backups", c.logs.max_backups);

  // Only the first problem is reported, even when several fields had the wrong type.
  if (failure) return *failure;
  return c;
}

}  // namespace tovik::config
