#pragma once
// What a sender prints when it starts serving, the same for HVStream.exe and hvstream: where it
// serves, the token, and the page's and the stream's addresses a phone or a receiver opens.

#include <string>
#include <vector>

#include "libs/blocks/Blocks.h"
#include "tools/stream/core/Options.h"

namespace stream::net {

// This machine's IPv4 addresses other than loopback, for a listening address of 0.0.0.0 or ::.
[[nodiscard]] std::vector<std::string> localAddresses();

// The lines, each with program's name first ("HVStream: serving ..."); token is the one served
// (given or made up), empty for none.
[[nodiscard]] std::vector<std::string> serveBanner(const char* program, const blocks::BlockInfo& block, const ServeOptions& options,
                                                   const std::string& token);

}  // namespace stream::net
