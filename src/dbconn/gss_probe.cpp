#include "dbconn/gss_probe.h"

#include <memory>
#include <string>
#include <string_view>

#include "operating/system.h"

namespace dbconn {

namespace {

// With gssencmode left at its default ("prefer"), libpq asks the GSS-API for
// the user's credentials at every TCP connection (never over a Unix socket)
// and asks the server for GSS encryption only when it gets some. Without a
// credential the request is never sent, so "disable" behaves the same, only
// without loading and configuring Kerberos (about 0.65 MB and 5 ms). That
// holds only where the probe cannot find anything; it is left alone when:
// - the user chose a gssencmode (in the string, in PGGSSENCMODE even empty,
//   or through a service file, which a service name brings in);
// - anything points the GSS-API or Kerberos elsewhere (the variables below);
// - any configuration exists that could name another credential cache
//   (default_ccache_name: a KEYRING, KCM or DIR cache) or client keytab, or
//   add a GSS mechanism;
// - the compiled-in defaults find something: the cache FILE:/tmp/krb5cc_%{uid}
//   or the client keytab /etc/krb5/user/%{euid}/client.keytab, taken for
//   both ids, since their token names one or the other.
constexpr const char* SettingVariables[] = {
    "PGGSSENCMODE",       "PGSERVICE",   "PGSERVICEFILE", "KRB5CCNAME",      "KRB5_CONFIG",
    "KRB5_CLIENT_KTNAME", "KRB5_KTNAME", "KRB5_TRACE",    "GSS_MECH_CONFIG", "GSS_USE_PROXY",
};

constexpr const char* ConfigurationPaths[] = {"/etc/krb5.conf", "/etc/krb5.conf.d", "/etc/gss/mech"};

struct OptionsFree {
  const LibpqFunctions* pq;
  void operator()(PQconninfoOption* options) const { pq->PQconninfoFree(options); }
};

bool isSocketPath(std::string_view host) { return host.starts_with('/') || host.starts_with('@'); }

// Whether libpq may open a TCP connection for these settings: a host that is
// not a socket directory, an address, or none at all but from PGHOSTADDR.
bool mayUseTcp(std::string_view hosts, std::string_view hostaddr) {
  if (!hostaddr.empty() || operating::System->GetenvIfSet("PGHOSTADDR").second) return true;
  // Without a host libpq takes its default socket; tuvo always names one.
  while (!hosts.empty()) {
    const std::size_t comma = hosts.find(',');
    if (!isSocketPath(hosts.substr(0, comma))) return true;
    hosts = comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1);
  }
  return false;
}

bool exists(const std::string& path) { return operating::System->Lstat(path).ok(); }

bool credentialsMayExist(uid_t uid, uid_t euid) {
  for (const char* name : SettingVariables) {
    if (operating::System->GetenvIfSet(name).second) return true;
  }
  for (const char* path : ConfigurationPaths) {
    if (exists(path)) return true;
  }
  auto mechanisms = operating::System->Glob("/etc/gss/mech.d/*");
  if (!mechanisms || !mechanisms->empty()) return true;
  for (uid_t id : {uid, euid}) {
    const std::string number = std::to_string(id);
    if (exists("/tmp/krb5cc_" + number) || exists("/etc/krb5/user/" + number + "/client.keytab")) return true;
  }
  return false;
}

}  // namespace

std::string WithoutFutileGssProbe(const LibpqFunctions& pq, const std::string& connString, uid_t uid, uid_t euid) {
  std::unique_ptr<PQconninfoOption, OptionsFree> options(pq.PQconninfoParse(connString.c_str(), nullptr), {&pq});
  // A string libpq cannot read fails in PQconnectdb, with its own message.
  if (!options) return connString;
  std::string_view hosts;
  std::string_view hostaddr;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "gssencmode" || keyword == "service") return connString;
    if (keyword == "host") hosts = option->val;
    if (keyword == "hostaddr") hostaddr = option->val;
  }
  if (!mayUseTcp(hosts, hostaddr) || credentialsMayExist(uid, euid)) return connString;
  return connString + " gssencmode='disable'";
}

}  // namespace dbconn
