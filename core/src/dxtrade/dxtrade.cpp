#include "dxtrade/dxtrade.hpp"

namespace larkdesk::dxtrade {

Result<BrokerSession> connect(const Config& config, SecretStore& store) {
  return connect(config, store, ConnectTimings{});
}

Result<BrokerSession> connect(const Config&, SecretStore&, const ConnectTimings&) {
  return fail(Error::http("not implemented yet"));
}

}  // namespace larkdesk::dxtrade
