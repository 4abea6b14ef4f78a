#include "state.hpp"

namespace larkdesk {

void AppState::apply(BrokerEvent) {}  // TODO merge rules

}  // namespace larkdesk
