// Who may take a stream and where: the receiver's ws:// addresses, the sender's --listen, the
// token in a request, and the command line that carries them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "libs/cli/CommandLine.h"
#include "tools/stream/core/Access.h"
#include "tools/stream/core/Options.h"

using ::testing::HasSubstr;

namespace {

TEST(StreamUrl, ReadsEveryPartOrSaysWhichIsWrong) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused, with error holding `error`
        std::uint16_t port;
        const char* target;
        const char* error = "";
    };
    // A missing port becomes 80 and a missing path becomes /stream, even when a query follows the
    // port directly. The fragment is dropped. An IPv6 host needs brackets, which are not part of
    // the host returned; without them the address names no host. Ports 0 and 65536 are the first
    // values outside the range on either side.
    const std::vector<Case> cases{
        {"ws://192.168.1.20:8765/stream?token=abc", "192.168.1.20", 8765, "/stream?token=abc"},
        {"ws://gamepc/stream", "gamepc", 80, "/stream"},
        {"ws://gamepc:9000", "gamepc", 9000, "/stream"},
        {"ws://gamepc:9000?token=t", "gamepc", 9000, "/stream?token=t"},
        {"ws://[::1]:8765/stream#here", "::1", 8765, "/stream"},
        {"wss://gamepc/stream", nullptr, 0, "", "is not a ws:// address"},
        {"http://gamepc/", nullptr, 0, "", "is not a ws:// address"},
        {"ws://", nullptr, 0, "", "names no host"},
        {"ws://user@gamepc/stream", nullptr, 0, "", "names no host"},
        {"ws://::1:8765/stream", nullptr, 0, "", "names no host"},
        {"ws://gamepc:0/stream", nullptr, 0, "", "is not a number from 1 to 65535"},
        {"ws://gamepc:65536/stream", nullptr, 0, "", "is not a number from 1 to 65535"},
        {"ws://gamepc:80x/stream", nullptr, 0, "", "is not a number from 1 to 65535"},
        {"ws://game pc/stream", nullptr, 0, "", "holds a space"},
        {"ws://gamepc/stream?token=a b", nullptr, 0, "", "holds a space"},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<stream::StreamUrl> url = stream::parseStreamUrl(c.text, error);
        // A refused address must give no result and also name the part that is wrong, so each row
        // checks a piece of the message.
        if (c.host == nullptr) {
            EXPECT_FALSE(url) << c.text;
            EXPECT_THAT(error, HasSubstr(c.error)) << c.text;
            continue;
        }
        // Ends the test rather than going on, because the lines below dereference the result.
        ASSERT_TRUE(url) << c.text << ": " << error;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->target, c.target) << c.text;
    }
}

TEST(StreamListen, TakesAddressAndPort) {
    std::string error;
    const auto v4 = stream::parseListenAddress("0.0.0.0:8765", error);
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->address, "0.0.0.0");
    EXPECT_EQ(v4->port, 8765);
    // The brackets keep the colons of the address apart from the one before the port, and they are
    // gone from the stored address.
    const auto v6 = stream::parseListenAddress("[::]:9000", error);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->address, "::");
    // In turn: no port, an empty port, no address, a port above 65535, and an IPv6 address without
    // brackets.
    for (const char* bad : {"0.0.0.0", "0.0.0.0:", ":8765", "0.0.0.0:99999", "::1:8765"})
        EXPECT_FALSE(stream::parseListenAddress(bad, error)) << bad;
}

// Only a loopback address is served without a token: 127.0.0.0/8 from its first byte, not any
// address that holds "127." somewhere.
TEST(StreamListen, OnlyLoopbackCountsAsThisMachineOnly) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},      {"127.1.2.3", true},     {"::1", true},           {"localhost", true},
        {"0.0.0.0", false},       {"::", false},           {"192.168.1.20", false}, {"10.127.0.1", false},
        {"192.168.127.5", false}, {"1.2.3.127", false},    {"128.0.0.1", false},    {"fe80::127", false},
    };
    for (const auto& c : cases) EXPECT_EQ(stream::loopbackOnly({c.address, 1}), c.loopback) << c.address;
}

// The sender's names as it keeps them for 127.0.0.1:8765 with one printed address beside.
TEST(StreamOrigin, OnlyTheSendersOwnNamesAndPageAreAnswered) {
    // The names carry neither port nor brackets; the port is passed separately. So [::1]:8765 has
    // to lose its brackets to match, while the bare ::1:8765 is refused.
    const std::vector<std::string> names = {"127.0.0.1", "localhost", "::1", "192.168.1.20"};
    const struct {
        const char* text;
        bool host;    // as a Host header
        bool origin;  // as a browser's Origin, with http:// before it
    } cases[] = {
        {"127.0.0.1:8765", true, true},
        {"LocalHost:8765", true, true},
        {"[::1]:8765", true, true},
        {"192.168.1.20:8765", true, true},
        {"127.0.0.1", true, false},  // a Host may leave the port out; an origin without one is port 80's
        {"127.0.0.1:8766", false, false},
        {"127.0.0.1:", false, false},
        {"evil.example:8765", false, false},
        {"localhost.evil.example:8765", false, false},
        {"127.0.0.1.evil.example:8765", false, false},
        {"192.168.1.2:8765", false, false},
        {"::1:8765", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stream::hostIsOurs(c.text, names, 8765), c.host) << c.text;
        EXPECT_EQ(stream::originIsOurs(std::string("http://") + c.text, names, 8765), c.origin) << c.text;
    }
    // An origin is the http scheme, a host and a port and nothing more, so another scheme, a bare
    // host, a path or even a closing slash is refused.
    for (const char* origin : {"null", "https://127.0.0.1:8765", "http://127.0.0.1:8765/", "http://127.0.0.1:8765/page", "127.0.0.1:8765",
                               "file://", ""})
        EXPECT_FALSE(stream::originIsOurs(origin, names, 8765)) << origin;
    // The counterpart of the row without a port above: port 80 is the default for http, so here
    // the origin may leave it out.
    EXPECT_TRUE(stream::originIsOurs("http://127.0.0.1", names, 80));
    // The escape character and the newline each become one question mark, while the printable rest
    // of the sequence stays as text.
    EXPECT_EQ(stream::printableText("a\x1b[2Jb\n"), "a?[2Jb?");
    // The limit counts the kept characters and not the dots, so 100 characters cut at 80 give a
    // text of 83.
    EXPECT_EQ(stream::printableText(std::string(100, 'x'), 80), std::string(80, 'x') + "...");
}

TEST(StreamToken, IsTakenFromTheQueryOrTheBearerHeaderOnly) {
    const std::string token = "3f9c0a5be1d24c77";
    struct Case {
        const char* target;
        const char* authorization;
        bool carried;
    };
    // The parameter has to be called exactly token but may stand anywhere in the query; a fragment
    // is not part of the query. The header needs the word Bearer and a single space. Either place
    // is enough, so in the last row a wrong token in the query does not spoil the right one in the
    // header.
    const std::vector<Case> cases{
        {"/stream?token=3f9c0a5be1d24c77", "", true},
        {"/stream?x=1&token=3f9c0a5be1d24c77&y=2", "", true},
        {"/stream", "Bearer 3f9c0a5be1d24c77", true},
        {"/stream", "", false},
        {"/stream?token=", "", false},
        {"/stream?token=3f9c0a5be1d24c7", "", false},     // one character short
        {"/stream?token=3f9c0a5be1d24c777", "", false},   // one more
        {"/stream?token=3F9C0A5BE1D24C77", "", false},    // case counts
        {"/stream?xtoken=3f9c0a5be1d24c77", "", false},
        {"/stream#token=3f9c0a5be1d24c77", "", false},
        {"/stream", "Basic 3f9c0a5be1d24c77", false},
        {"/stream", "Bearer  3f9c0a5be1d24c77", false},
        {"/stream?token=wrong", "Bearer 3f9c0a5be1d24c77", true},
    };
    for (const Case& c : cases) EXPECT_EQ(stream::carriesToken(c.target, c.authorization, token), c.carried) << c.target << " | " << c.authorization;
    EXPECT_EQ(stream::targetPath("/stream?token=x"), "/stream");
    // Each byte becomes two lower-case hex digits with its leading zero kept, so four bytes give
    // eight characters and 0x00 gives 00.
    const std::uint8_t random[] = {0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ(stream::tokenText(random), "009fa0ff");
}

TEST(StreamRate, IsTheFramesASecondAClientAsksForOrEveryChange) {
    struct Case {
        const char* target;
        std::optional<unsigned> rate;
    };
    // No rate and rate=0 both give 0, which stands for every change. An empty optional means the
    // value was unusable, so the two stay distinct. 1000 is the highest rate taken. A repeated
    // rate is refused if one of them is bad: the 30 does not hide the abc after it.
    const std::vector<Case> cases{
        {"/stream", 0u},
        {"/stream?token=abc", 0u},
        {"/stream?rate=60", 60u},
        {"/stream?token=abc&rate=144&x=1", 144u},
        {"/stream?rate=0", 0u},
        {"/stream?rate=1000", 1000u},
        {"/stream?rate=1001", std::nullopt},
        {"/stream?rate=99999", std::nullopt},
        {"/stream?rate=", std::nullopt},
        {"/stream?rate=6o", std::nullopt},
        {"/stream?rate=-1", std::nullopt},
        {"/stream?rate=30&rate=abc", std::nullopt},
        {"/stream?xrate=abc", 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(stream::askedRate(c.target), c.rate) << c.target;
}

// Puts the program name in front, as argv has it. The flag goes in once as it is and once
// inverted, so a program built here has one of the two abilities; the hvstream tests below pass
// true for both.
stream::CommandLine parse(std::vector<const char*> arguments, bool serves = true) {
    arguments.insert(arguments.begin(), "HVStream");
    return stream::parseCommandLine({"HVStream", serves, !serves, "the block"}, static_cast<int>(arguments.size()), arguments.data());
}

TEST(StreamCommandLine, ServeAndReceiveWithTheirDefaultsAndMistakes) {
    // With no further arguments the sender serves the Kestro block on the loopback address only,
    // so the default needs no token.
    const stream::CommandLine serve = parse({"serve"});
    ASSERT_TRUE(serve.options) << serve.err;
    EXPECT_EQ(serve.options->command, stream::Command::Serve);
    EXPECT_EQ(serve.options->serve.block, blocks::BlockKind::Kestro);
    EXPECT_EQ(serve.options->serve.listen.address, "127.0.0.1");
    EXPECT_EQ(serve.options->serve.listen.port, 8765);
    EXPECT_EQ(serve.options->serve.maxClients, 16u);
    EXPECT_EQ(serve.options->serve.queueBytes, 1024u * 1024u);
    EXPECT_EQ(serve.options->serve.maxRate, 60u);
    // 0 is a value of its own within the range and must not be taken for a missing option, which
    // would give 60.
    const stream::CommandLine slow = parse({"serve", "--rate", "0"});
    ASSERT_TRUE(slow.options) << slow.err;
    EXPECT_EQ(slow.options->serve.maxRate, 0u);

    // The token has exactly the 8 characters that are the minimum. The queue size is given in
    // units of 1024 bytes, so 64 becomes 65536.
    const stream::CommandLine lan = parse({"serve", "movenna", "--listen", "0.0.0.0:9000", "--token", "abcdefgh", "--queue-kb", "64"});
    ASSERT_TRUE(lan.options) << lan.err;
    EXPECT_EQ(lan.options->serve.block, blocks::BlockKind::Movenna);
    EXPECT_EQ(lan.options->serve.listen.port, 9000);
    EXPECT_EQ(lan.options->serve.token, "abcdefgh");
    EXPECT_EQ(lan.options->serve.queueBytes, 64u * 1024u);

    const stream::CommandLine receive = parse({"receive", "ws://pc:1/stream?token=t", "--force"});
    ASSERT_TRUE(receive.options) << receive.err;
    EXPECT_EQ(receive.options->command, stream::Command::Receive);
    EXPECT_TRUE(receive.options->receive.force);
    // The address is already split up when parsing returns, and the target keeps its query, since
    // that is where the token travels.
    EXPECT_EQ(receive.options->receive.url.target, "/stream?token=t");

    struct Mistake {
        std::vector<const char*> arguments;
        const char* text;
        bool serves = true;
    };
    // The two tokens refused for their characters are 10 long, so they cannot fail on length
    // instead; & and = would also split the query that carries a token. A recording cannot be
    // combined with a rate, because a limited stream leaves images out.
    const std::vector<Mistake> mistakes{
        {{}, "A subcommand is required"},
        {{"serve", "elsewhere"}, "elsewhere"},
        {{"serve", "--listen", "8765"}, "is not ADDRESS:PORT"},
        {{"serve", "--token", "short"}, "at least 8 characters"},
        {{"serve", "--token", "has space1"}, "letters, digits"},
        {{"serve", "--token", "a&b=cdefgh"}, "letters, digits"},
        {{"serve", "--max-clients", "0"}, "not in range"},
        {{"serve", "--rate", "1001"}, "not in range"},
        {{"receive"}, "url is required"},
        {{"receive", "http://pc/"}, "is not a ws:// address"},
        {{"receive", "ws://pc/stream?rate=30", "--record", "r.rec"}, "--record keeps every image"},
        {{"receive", "ws://pc/stream?rate=fast"}, "rate= in the address takes the frames a second, 0 to 1000"},
        {{"serve"}, "not expected: serve", false},  // the native program only receives
    };
    // Whatever the mistake, the result holds no options, the usage exit code and a hint to run
    // --help.
    for (const Mistake& m : mistakes) {
        const stream::CommandLine result = parse(m.arguments, m.serves);
        EXPECT_FALSE(result.options) << m.text;
        EXPECT_EQ(result.exitCode, tools::code(tools::Exit::Usage)) << m.text;
        EXPECT_THAT(result.err, HasSubstr(m.text));
        EXPECT_THAT(result.err, HasSubstr("Run with --help"));
    }
    // Help is no error: the code is 0 and the text is in out, not in err.
    const stream::CommandLine help = parse({"serve", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, HasSubstr("--max-clients"));
}

// A recording named with --record is the user's: one that exists is refused before anything
// connects or serves (exit code 3), unless --overwrite; a folder is left to the write to refuse.
TEST(StreamCommandLine, AnExistingRecordingIsKeptUnlessOverwriteIsGiven) {
    // The name is fixed, so a run that was cut short may have left the folder behind. Creating it
    // again does no harm, and the fresh file is removed to make sure it does not exist.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "hv-stream-record-test";
    std::filesystem::create_directories(folder);
    const std::string existing = (folder / "kept.rec").string();
    std::ofstream(existing) << "kept";
    const std::string fresh = (folder / "fresh.rec").string();
    std::filesystem::remove(fresh);
    // Both flags are true here, which gives the program that can serve and also receive from a
    // broker.
    const auto native = [](std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "hvstream");
        return stream::parseCommandLine({"hvstream", true, true, "the file"}, static_cast<int>(arguments.size()), arguments.data());
    };
    // The command lines are parsed while this table is being built, so the files have to be in
    // place before it. The last row expects 2, the usage code, because --overwrite means nothing
    // without --record.
    const struct {
        const char* what;
        stream::CommandLine result;
        int exitCode;  // -1: parsed
    } cases[] = {
        {"serve", parse({"serve", "--record", existing.c_str()}), 3},
        {"receive from a sender", parse({"receive", "ws://pc:1/stream", "--record", existing.c_str()}, false), 3},
        {"receive from a broker", native({"receive", "mqtt://broker/league/7", "--record", existing.c_str()}), 3},
        {"serve --overwrite", parse({"serve", "--record", existing.c_str(), "--overwrite"}), -1},
        {"receive --overwrite", native({"receive", "ws://pc:1/stream", "--record", existing.c_str(), "--overwrite"}), -1},
        {"a new file", native({"receive", "ws://pc:1/stream", "--record", fresh.c_str()}), -1},
        {"a folder", parse({"serve", "--record", folder.string().c_str()}), -1},
        {"--overwrite alone", parse({"serve", "--overwrite"}), 2},
    };
    for (const auto& c : cases) {
        if (c.exitCode < 0) {
            EXPECT_TRUE(c.result.options) << c.what << ": " << c.result.err;
            continue;
        }
        EXPECT_FALSE(c.result.options) << c.what;
        EXPECT_EQ(c.result.exitCode, c.exitCode) << c.what;
        // Only the refusal of an existing file names the path and the way round it; the usage
        // error in the last row has a different message.
        if (c.exitCode == 3) {
            EXPECT_THAT(c.result.err, HasSubstr(": \"" + existing + "\" exists already; not replacing it (--overwrite replaces it)")) << c.what;
        }
    }
    // Index 4 is the row "receive --overwrite", so a row added or moved before it means changing
    // this index.
    EXPECT_EQ(cases[4].result.options->receive.overwrite, true);
    std::filesystem::remove_all(folder);
}

// hvstream: one app for every command, and one set of receive options for both transports.
TEST(StreamCommandLine, HvstreamReceivesFromASenderOrABrokerWithTheSameOptions) {
    const auto native = [](std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "hvstream");
        return stream::parseCommandLine({"hvstream", true, true, "the file"}, static_cast<int>(arguments.size()), arguments.data());
    };
    for (const char* url : {"ws://pc:1/stream", "mqtt://viewer@broker:1884/league/driver-7"}) {
        const stream::CommandLine receive = native({"receive", url, "--force", "--record", "got.rec", "--status", "0"});
        ASSERT_TRUE(receive.options) << url << ": " << receive.err;
        EXPECT_EQ(receive.options->command, stream::Command::Receive);
        // The scheme alone decides where the images come from.
        EXPECT_EQ(receive.options->receive.fromBroker, std::string_view(url).starts_with("mqtt://")) << url;
        EXPECT_EQ(receive.options->receive.urlText, url);
        EXPECT_TRUE(receive.options->receive.force) << url;
        EXPECT_EQ(receive.options->receive.recordPath, "got.rec") << url;
        EXPECT_EQ(receive.options->receive.statusSeconds, 0.0) << url;
    }
    // Without --status the interval is 10 seconds, so the 0.0 above shows that an explicit 0 is
    // kept and not replaced by the default.
    EXPECT_EQ(native({"receive", "ws://pc:1/stream"}).options->receive.statusSeconds, 10.0);

    // The order of the two addresses matters: the first is the sender to read from, the second the
    // broker to publish to.
    const stream::CommandLine publish = native({"publish", "ws://pc:1/stream?token=t", "mqtt://broker/league/7", "--status", "2"});
    ASSERT_TRUE(publish.options) << publish.err;
    EXPECT_EQ(publish.options->command, stream::Command::Publish);
    EXPECT_EQ(publish.options->publish.sender, "ws://pc:1/stream?token=t");
    EXPECT_EQ(publish.options->publish.broker, "mqtt://broker/league/7");
    EXPECT_EQ(publish.options->publish.statusSeconds, 2.0);

    struct Mistake {
        std::vector<const char*> arguments;
        const char* text;
    };
    const std::vector<Mistake> mistakes{
        {{"receive", "http://pc/"}, "is neither a ws:// address"},
        {{"receive", "ws://pc:0/stream"}, "is not a number from 1 to 65535"},
        {{"receive", "mqtt://b/t", "--status", "-1"}, "not in range"},
        {{"publish"}, "sender is required"},
        {{"publish", "ws://pc/stream"}, "broker is required"},
        {{"publish", "http://pc/stream", "mqtt://b/t"}, "is not a ws:// address"},
    };
    for (const Mistake& m : mistakes) {
        const stream::CommandLine result = native(m.arguments);
        EXPECT_FALSE(result.options) << m.text;
        EXPECT_EQ(result.exitCode, tools::code(tools::Exit::Usage)) << m.text;
        EXPECT_THAT(result.err, HasSubstr(m.text));
    }
    // --help names every command; the Windows program has no broker commands.
    const stream::CommandLine help = native({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command : {"serve", "receive", "publish", "mqtt://"}) EXPECT_THAT(help.out, HasSubstr(command));
    const stream::CommandLine windows = parse({"publish", "ws://pc/stream", "mqtt://b/t"});
    EXPECT_THAT(windows.err, HasSubstr("not expected: publish"));
    EXPECT_THAT(parse({"receive", "mqtt://b/t"}).err, HasSubstr("is not a ws:// address"));
}

}  // namespace
