/*
 * Turns a program's arguments into checked options, or into an exit code with the text to print.
 * The Program record decides which commands exist, so one parser serves programs that serve,
 * receive or talk to a broker. CLI11 writes values straight into locals while it parses; after
 * that the code checks what single options cannot, such as the token's characters, the address and
 * options that exclude one another. The first fault found ends the work with an empty options
 * field, which tells the caller to exit. Nothing is opened or connected here.
 */
#include "tools/stream/core/Options.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <sstream>
#include <system_error>

#include "libs/cli/CommandLine.h"

namespace stream {

namespace {

// Anything but a folder at a UTF-8 path, a dangling link included; writing a folder fails later
// with its own message.
bool fileExists(const std::string& path) {
    // The error_code overload keeps a failed lookup from throwing; a path that cannot be looked up
    // counts as not there.
    std::error_code error;
    // Going through u8string makes the library read the bytes as UTF-8 whatever the system's
    // narrow encoding is. symlink_status looks at the link itself, which is how a dangling one is
    // still found.
    const auto status = std::filesystem::symlink_status(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

CommandLine parseCommandLine(const Program& program, int argc, const char* const* argv) {
    // brokers is asked before serves, so a program with both would get the broker text.
    CLI::App app{program.brokers
                     ? "The live stream of a block for native Linux: serves the block's file over WebSocket, receives a stream "
                       "from a sender or from an MQTT broker into the block's file, or follows a sender and publishes it to a "
                       "broker."
                 : program.serves
                     ? "Serves a block the bridges publish over WebSocket, change by change, to receivers and to a web page; "
                       "or receives such a stream and recreates the block on this machine."
                     : "Receives a live stream of a block from HVStream.exe serve and recreates the block's file on this machine.",
                 program.name};
    tools::applyConvention(app);
    // Exactly one command must be given. The chain of parsed() tests below relies on it: what is
    // neither serve nor publish must be receive.
    app.require_subcommand(1);
    // The options registered below hold references to these fields and to the locals after them,
    // so they must all stay alive and in place until the parse is done. What the user leaves out
    // keeps the default from Options.h.
    Options options;

    // Stays null in a program without the command, so it is tested before parsed() is asked.
    CLI::App* serve = nullptr;
    std::string block = "kestro";
    std::string listen;
    // The option counts in kB while the field counts in bytes: the default of 1 << 20 bytes shows
    // as 1024 here, and is multiplied back once the parse has succeeded.
    std::size_t queueKilobytes = options.serve.queueBytes / 1024;
    if (program.serves) {
        serve = app.add_subcommand("serve", "Serve a block: its changes over WebSocket at /stream, a page at /");
        serve->add_option("block", block, "Block to serve: kestro (\"Local\\HVKestro\", default) or movenna "
                                         "(\"Local\\HVMOVENNATelemetry\")")
            ->check(CLI::IsMember({"kestro", "movenna"}))
            ->type_name("BLOCK");
        // Kept as text and split after the parse. An empty text then means the option was not
        // given, and the loopback default stays.
        serve->add_option("--listen", listen,
                          "Address and port to serve, for example 0.0.0.0:8765 for the local network (default 127.0.0.1:8765, "
                          "this machine only); anywhere but this machine a token is required")
            ->type_name("ADDR:PORT");
        serve->add_option("--token", options.serve.token,
                          "Token a client must give (?token=... or Authorization: Bearer ...); made up and printed when "
                          "--listen serves other machines and none is given")
            ->type_name("TEXT");
        serve->add_option("--max-clients", options.serve.maxClients, "Most stream clients at once (default 16)")
            ->check(tools::InRange(1u, 256u))
            ->type_name("N");
        serve->add_option("--status", options.serve.statusSeconds, "Seconds between status lines, 0 for none (default 10)")
            ->check(tools::InRange(0.0, 3600.0))
            ->type_name("S");
        serve->add_option("--queue-kb", queueKilobytes,
                          "Bytes a slow client may have waiting, in kB, before it starts again from a whole image (default 1024)")
            ->check(tools::InRange(std::size_t{16}, std::size_t{65536}))
            ->type_name("KB");
        serve->add_option("--rate", options.serve.maxRate,
                          "Most frames a second to a client that asks for frames (rate=N in its address, as the page does): "
                          "every change of a frame in one message; 0 sends every client every change (default 60)")
            ->check(tools::InRange(0u, kMostFramesPerSecond))
            ->type_name("HZ");
        auto* record = serve->add_option("--record", options.serve.recordPath, "Also keep every image sent as a recording in FILE (for HVReplay)")
                           ->type_name("FILE");
        // needs(record) makes --overwrite without --record a usage error instead of a flag that
        // does nothing.
        serve->add_flag("--overwrite", options.serve.overwrite, "Let --record replace an existing FILE (refused without it)")->needs(record);
    }
    CLI::App* receive = app.add_subcommand("receive", std::string("Receive a stream and write it into ") + program.receiveTarget +
                                                          "; runs until Ctrl+C");
    // One positional takes both kinds of address in a program with brokers; which one it is gets
    // decided by the scheme after the parse.
    receive->add_option("url", options.receive.urlText,
                        program.brokers ? "The sender's stream, ws://HOST:PORT/stream?token=TOKEN, or a broker's topic where "
                                          "hvstream publish puts one, mqtt://[USER@]BROKER[:PORT]/TOPIC (a password from "
                                          "HV_MQTT_PASSWORD)"
                                        : "The sender's stream: ws://HOST:PORT/stream?token=TOKEN")
        ->required()
        ->type_name("URL");
    receive->add_flag("--force", options.receive.force, "Write the block even while another program writes it");
    auto* record = receive->add_option("--record", options.receive.recordPath, "Also keep every image received as a recording in FILE")
                       ->type_name("FILE");
    receive->add_flag("--overwrite", options.receive.overwrite, "Let --record replace an existing FILE (refused without it)")->needs(record);
    receive->add_option("--status", options.receive.statusSeconds, "Seconds between status lines, 0 for none (default 10)")
        ->check(tools::InRange(0.0, 3600.0))
        ->type_name("S");
    // Without brokers the flag does not exist and frames stays false, so the checks on it further
    // down cannot fire.
    if (program.brokers)
        receive->add_flag("--frames", options.receive.frames,
                          "From a broker: follow TOPIC/frames (made by publish --rate), every change of a frame in one step, "
                          "instead of every change");

    CLI::App* publish = nullptr;
    if (program.brokers) {
        publish = app.add_subcommand("publish",
                                     "Follow a stream (ws://HOST:PORT/stream?token=TOKEN) and publish it to an MQTT broker "
                                     "(mqtt://[USER@]BROKER[:PORT]/TOPIC): TOPIC/image (the header and whole image, retained, every "
                                     "second), TOPIC/changes (each change), TOPIC/state (live, waiting, stopped or gone); runs until "
                                     "Ctrl+C");
        // The order of registration is the order on the command line: the sender comes first, then
        // the broker.
        publish->add_option("sender", options.publish.sender, "The stream: ws://HOST:PORT/stream?token=TOKEN")->required()->type_name("URL");
        publish->add_option("broker", options.publish.broker, "The broker and topic: mqtt://[USER@]BROKER[:PORT]/TOPIC (a password "
                                                               "from HV_MQTT_PASSWORD)")
            ->required()
            ->type_name("URL");
        publish->add_option("--status", options.publish.statusSeconds, "Seconds between status lines, 0 for none (default 10)")
            ->check(tools::InRange(0.0, 3600.0))
            ->type_name("S");
        publish->add_option("--rate", options.publish.rate,
                            "Also publish frames at HZ a second to TOPIC/frames, every change of a frame in one message, for "
                            "viewers (receive --frames); 0 for none (default)")
            ->check(tools::InRange(0u, kMostFramesPerSecond))
            ->type_name("HZ");
    }

    CommandLine result;
    std::ostringstream out;
    std::ostringstream err;
    // Fills the shared result and returns a copy, so a check can report and leave in one
    // statement. options is still empty at that point, as it is set only at the very end.
    const auto usageError = [&](const std::string& text) {
        result.exitCode = tools::code(tools::Exit::Usage);
        result.err = std::string(program.name) + ": " + text + "\nRun with --help for more information.\n";
        return result;
    };
    // A value here means the program is done already, with help or version text in out or a parse
    // error in err. Only without one are the bound variables fit to be read.
    if (const std::optional<int> exit = tools::parse(app, argc, argv, out, err)) {
        result.exitCode = *exit;
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    std::string error;
    if (serve != nullptr && serve->parsed()) {
        options.command = Command::Serve;
        // In range by the check on the option: at most 65536 * 1024 = 67108864 bytes.
        options.serve.queueBytes = queueKilobytes * 1024;
        // IsMember let only the two names through, so whatever is not movenna is kestro.
        options.serve.block = block == "movenna" ? blocks::BlockKind::Movenna : blocks::BlockKind::Kestro;
        if (!listen.empty()) {
            const std::optional<ListenAddress> address = parseListenAddress(listen, error);
            if (!address) return usageError(error);
            options.serve.listen = *address;
            // Keeps a given address apart from the default, even when both have the same text.
            options.serve.listenGiven = true;
        }
        // Tests ASCII ranges by hand, so the locale has no say. These characters need no
        // percent-encoding in a query: "ab-12_.~" passes, "a+b" or "a b" is refused. An empty
        // token passes the loop untouched.
        for (const char c : options.serve.token)
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.' || c == '~'))
                return usageError("--token takes letters, digits and - _ . ~ only, so that it can stand in a URL as it is");
        // Empty means that no token was given and is let through; "abcdefg" with 7 characters is
        // refused, 8 are enough.
        if (!options.serve.token.empty() && options.serve.token.size() < 8)
            return usageError("--token needs at least 8 characters");
    } else if (publish != nullptr && publish->parsed()) {
        options.command = Command::Publish;
        // Only the verdict is used here. The options keep the address as text, since
        // PublishOptions has no field for its parts.
        if (!parseStreamUrl(options.publish.sender, error)) return usageError(error);
    } else {
        options.command = Command::Receive;
        // The broker's address has rules of its own, checked where the broker is used.
        options.receive.fromBroker = program.brokers && options.receive.urlText.starts_with("mqtt://");
        // For a sender the address is taken apart here, and the parts are what the receive command
        // gets in url. For a broker url keeps its defaults and urlText is what counts.
        if (!options.receive.fromBroker) {
            const std::optional<StreamUrl> url = parseStreamUrl(options.receive.urlText, error);
            if (!url && program.brokers && !options.receive.urlText.starts_with("ws://"))
                return usageError("\"" + options.receive.urlText +
                                  "\" is neither a ws:// address (ws://HOST:PORT/stream?token=...) nor an mqtt:// one "
                                  "(mqtt://BROKER[:PORT]/TOPIC)");
            if (!url) return usageError(error);
            options.receive.url = *url;
            // An empty result means a rate= that is no number in range; a missing rate= gives 0
            // and passes.
            if (!askedRate(url->target))
                return usageError("rate= in the address takes the frames a second, 0 to " + std::to_string(kMostFramesPerSecond));
            // With a rate several changes arrive merged into one message, so images in between
            // would be missing from the recording. rate=0 asks for every change and is allowed:
            // "?rate=30" with --record is refused, "?rate=0" is not.
            if (!options.receive.recordPath.empty() && askedRate(url->target).value_or(0) != 0)
                return usageError("--record keeps every image: leave rate= out of the address, so that every change comes");
            if (options.receive.frames)
                return usageError("--frames follows a broker's frames; from a sender, ask for frames with rate=N in its address");
        }
        // Only a broker address gets this far with --frames, because the block above refuses the
        // flag for a sender.
        if (options.receive.frames && !options.receive.recordPath.empty())
            return usageError("--record keeps every image: it follows every change, not --frames");
    }
    // A recording is the user's: one that exists is kept, before anything connects or serves.
    const bool serving = options.command == Command::Serve;
    // Binds to the path of the command in use. For publish this is receive's path, which the
    // condition below leaves out by testing the command first.
    const std::string& recordPath = serving ? options.serve.recordPath : options.receive.recordPath;
    // The file system is asked last, and only when a recording is wanted and --overwrite was not
    // given.
    if (options.command != Command::Publish && !recordPath.empty() && !(serving ? options.serve.overwrite : options.receive.overwrite) &&
        fileExists(recordPath)) {
        result.exitCode = tools::code(tools::Exit::FileAccess);
        result.err = tools::existingFileMessage(program.name, recordPath);
        return result;
    }
    // Reached only when every check has passed; exitCode is still 0 and both texts are empty.
    result.options = options;
    return result;
}

bool loopbackOnly(const ListenAddress& listen) noexcept {
    const std::string& a = listen.address;
    return a == "::1" || a == "localhost" || a.rfind("127.", 0) == 0;
}

}  // namespace stream
