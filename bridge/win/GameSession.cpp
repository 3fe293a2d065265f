#include "GameSession.h"

namespace bridge {

bool serveGame(BridgeBlock&, Console&) {
    return false;
}

}  // namespace bridge
