/*
 * Turns the command line into options in one pass from left to right, then checks which of them
 * may go together. Values are checked as they are read, and the first mistake ends the pass with a
 * message in the error field; help and version requests end it too, so later arguments are not
 * looked at. A value option given twice keeps its last value. The usage text repeats limits and
 * defaults by hand, so a changed limit has to be changed there as well.
 */
#include "boardsim/BoardSimOptions.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace tolvane::boardsim {

namespace {

// The name and width limits and the default soak percentage also stand as plain numbers in the
// messages or the usage text below, and nothing but care keeps them equal.
constexpr unsigned long kMaxBaud = 100'000'000;
constexpr double kMaxStreamRate = 10'000'000.0;
constexpr std::size_t kMaxNameLength = 64;
constexpr unsigned kDefaultSoakPercent = 10;
constexpr std::size_t kMaxStreamWidth = 100000;

// Takes the whole text or nothing. from_chars stops at the first character it cannot use, so 12x
// leaves the pointer short of the end; a sign, a leading space, an empty text and a number too
// large for T give nullopt as well, never a partial or clamped value.
template <typename T>
std::optional<T> parseUnsigned(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Fractions and exponents are accepted: 0.5 is a frame every two seconds, 1e3 a thousand a second.
// The test is written as a negated comparison because from_chars also reads nan, which a plain
// value <= 0.0 would let through; inf fails the upper limit.
std::optional<double> parseRate(std::string_view text) {
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || !(value > 0.0) ||
        value > kMaxStreamRate) {
        return std::nullopt;
    }
    return value;
}

// The name becomes a file name in the port folder, so a slash would lead out of it. A leading dot
// would hide the link and could clash with the .NAME.lock files kept beside the links. Spaces,
// control characters and all bytes from 0x7F up are refused, which rules out non-ASCII letters
// too.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || name == "." || name == ".." ||
        name.starts_with('.')) {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '/') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Callers have to look at error, help and version before using the options, which otherwise hold
// only what was read up to the point where parsing ended.
BoardSimArgs parseBoardSimArgs(const std::vector<std::string>& args) {
    BoardSimArgs parsed;
    BoardSimOptions& options = parsed.options;
    // These record that an option was given, whatever its value: --count 0 equals the default, yet
    // without --stream it is still an error.
    bool countGiven = false;
    bool crlfGiven = false;
    bool widthGiven = false;
    bool linkGiven = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> inlineValue;
        // Cuts --name=COM2 into the option and its value at the first equals sign, so a value may
        // contain further ones. Short options are left whole, and -h=1 therefore ends as an
        // unexpected argument.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const auto fail = [&](const std::string& message) {
            parsed.error = message;
            return parsed;
        };
        const auto flag = [&]() { return !inlineValue.has_value(); };
        std::optional<std::string_view> value = inlineValue;
        // Prefers the inline value, else uses up the next argument, and moving i on keeps the loop
        // from reading that one again. The next argument is taken whatever it looks like, so
        // --name --chunks sets the name to --chunks. An inline value may be empty and still counts
        // as given; the branches below judge it.
        const auto takeValue = [&]() -> bool {
            if (!value && i + 1 < args.size()) {
                value = args[++i];
            }
            return value.has_value();
        };

        // Wins over mistakes that come later but not over earlier ones: --baud x --help reports
        // the baud rate.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        if (arg == "--version" || arg == "-v") {
            parsed.version = true;
            return parsed;
        }
        if (arg == "--chunks" || arg == "--noise" || arg == "--stream-crlf" || arg == "--exit-on-stdin-eof" ||
            arg == "--stdin-commands") {
            if (!flag()) {
                return fail(std::string(arg) + " takes no value");
            }
            // Or-ing keeps what earlier arguments switched on; a plain assignment would clear
            // chunks again when --noise follows.
            options.chunks |= arg == "--chunks";
            options.noise |= arg == "--noise";
            options.exitOnStdinEof |= arg == "--exit-on-stdin-eof";
            options.stdinCommands |= arg == "--stdin-commands";
            if (arg == "--stream-crlf") {
                options.streamCrlf = crlfGiven = true;
            }
            continue;
        }
        // The value is optional, so it is only taken inline. In --soak 20 the 20 is read as an
        // argument of its own and refused.
        if (arg == "--soak") {
            options.soakPercent = kDefaultSoakPercent;
            if (inlineValue) {
                const auto percent = parseUnsigned<unsigned>(*inlineValue);
                if (!percent || *percent < 1 || *percent > 100) {
                    return fail("--soak=PERCENT needs a percentage 1..100");
                }
                options.soakPercent = *percent;
            }
            continue;
        }
        if (arg == "--name" || arg == "--port-dir" || arg == "--baud" || arg == "--stream" ||
            arg == "--count" || arg == "--seed" || arg == "--stream-width" || arg == "--device" ||
            arg == "--replug-after") {
            if (!takeValue()) {
                return fail(std::string(arg) + " needs a value");
            }
            if (arg == "--name") {
                if (!validName(*value)) {
                    return fail(
                        "--name must be 1..64 printable characters without '/', ' ' or a leading '.'");
                }
                options.name = *value;
                linkGiven = true;
            } else if (arg == "--port-dir") {
                if (value->empty()) {
                    return fail("--port-dir needs a directory");
                }
                options.portDir = *value;
                linkGiven = true;
            } else if (arg == "--device") {
                if (value->empty()) {
                    return fail("--device needs the path of a serial device");
                }
                options.device = *value;
            } else if (arg == "--replug-after") {
                // Zero is refused because in the options it stands for no automatic return;
                // leaving the option out gives that.
                const auto ms = parseUnsigned<unsigned>(*value);
                if (!ms || *ms == 0 || *ms > kMaxReplugAfterMs) {
                    return fail("--replug-after needs a number of milliseconds 1..3600000");
                }
                options.replugAfterMs = *ms;
            } else if (arg == "--baud") {
                const auto baud = parseUnsigned<unsigned long>(*value);
                if (!baud || *baud == 0 || *baud > kMaxBaud) {
                    return fail("--baud needs a positive number of bits per second");
                }
                options.baud = *baud;
            } else if (arg == "--stream") {
                options.stream = true;
                // The word max is stored as rate 0, which the stream treats as unpaced.
                // parseRate() refuses 0, so a typed 0 is an error rather than full speed.
                if (*value == "max") {
                    options.streamRate = 0.0;
                } else if (const auto rate = parseRate(*value)) {
                    options.streamRate = *rate;
                } else {
                    return fail("--stream needs a positive rate in frames/s or 'max'");
                }
            } else if (arg == "--count") {
                const auto count = parseUnsigned<std::uint64_t>(*value);
                if (!count) {
                    return fail("--count needs a number of frames (0 = unlimited)");
                }
                options.streamCount = *count;
                countGiven = true;
            } else if (arg == "--stream-width") {
                // Six characters is the shortest frame there is: the two opening characters and
                // four digits.
                const auto width = parseUnsigned<std::size_t>(*value);
                if (!width || *width < 6 || *width > kMaxStreamWidth) {
                    return fail("--stream-width needs a number of characters 6..100000");
                }
                options.streamWidth = *width;
                widthGiven = true;
            } else {
                // Only --seed is left here. A new option added to the list above needs its own
                // branch before this one, or its value would be taken as the seed.
                const auto seed = parseUnsigned<std::uint64_t>(*value);
                if (!seed) {
                    return fail("--seed needs an unsigned number");
                }
                options.seed = *seed;
            }
            continue;
        }
        // Quotes the argument as typed, since arg has lost everything from the equals sign on.
        return fail("unexpected argument '" + std::string(args[i]) + "'");
    }

    // Checked after the loop so that the order of the options does not matter: --count 5 --stream
    // max passes. Soak needs no flag of its own, because its percentage is never 0 once given.
    if (!options.stream && (countGiven || crlfGiven || widthGiven || options.soakPercent > 0)) {
        parsed.error = "--count, --stream-crlf, --stream-width and --soak only apply together with --stream";
    } else if (!options.device.empty() && linkGiven) {
        parsed.error = "--name and --port-dir name a port link, which --device does not make";
    }
    return parsed;
}

// A raw string, printed exactly as laid out here. Besides the limits of this parser it repeats
// values kept elsewhere, such as the overlong sizes and the value sequence of StreamGenerator,
// where frame 8999 carries 9999 and frame 9000 starts again at 1000.
const char* boardSimUsage() {
    return R"(Usage: tolvane-board-sim [OPTIONS]

Simulates a Tolvane acquisition board on a pseudo-terminal and publishes it in the
port folder as a symbolic link NAME -> /dev/pts/N. Prints one line
"tolvane-board-sim: NAME -> /dev/pts/N" once the port is ready. Runs until
SIGINT/SIGTERM/SIGHUP and then removes its link.

Port options:
  --name NAME            port name (default COM1); refused while another simulator
                         serves it or the operator's own link holds it
  --port-dir DIR         port folder (default: $TOLVANE_PORT_DIR, else
                         $XDG_RUNTIME_DIR/tolvane/ports, else /tmp/tolvane-<uid>/ports)
  --device PATH          serve an existing serial device (for example /dev/ttyGS0, the
                         gadget end of a USB cable) in raw mode instead of a pty; no link
                         is made, and the line reads "tolvane-board-sim: serving PATH".
                         When the device hangs up (a USB unplug does that) the board
                         closes it, prints "tolvane-board-sim: PATH hung up", tries to
                         reopen PATH every 150 ms and, once that works, prints the
                         "serving" line again and goes on
  --exit-on-stdin-eof    also end when standard input is closed

Unplugging on request:
  SIGUSR1 unplugs the board: it closes its port, so the other end hangs up as at a
  pulled cable, removes its link and prints "tolvane-board-sim: NAME unplugged"
  (PATH with --device).
  SIGUSR2 plugs it back: a new pty (or the device reopened), the link again under
  the same NAME and the first line again with the new /dev/pts/N. A plug while
  plugged is ignored; an unplug while unplugged only sets when the board comes back.
  Output not yet written when the port goes is lost; a stream pauses while unplugged
  and goes on with its next frame.
  --replug-after MS      an unplug without a time of its own plugs back after MS ms
                         (1..3600000); without it the board waits for a plug
  --stdin-commands       also take requests from standard input, one per line:
                         "unplug", "unplug MS" (plug back after MS ms) and "plug"

Line options (all off by default):
  --baud N               pace all output at N/10 bytes per second
  --chunks               write output in random pieces of 1..16 bytes with short pauses
  --noise                insert random junk between frames (never '#' or CR)
  --seed N               seed for all randomness (default 1)

Streaming:
  --stream RATE|max      send value frames continuously, RATE frames/s or as fast as
                         the port is read
  --count N              stop streaming after N frames (0 = unlimited, default) and
                         print "tolvane-board-sim: streamed N frames"; commands are
                         still answered afterwards
  --stream-crlf          end stream frames with CR LF instead of CR
  --stream-width N       make each stream frame N characters long before its CR
                         (6..100000, default 6): the digits, then '_' filler
  --soak[=PERCENT]       precede PERCENT % (default 10) of stream frames with hostile
                         content: overlong frames ('#' + 2000..20000 bytes + CR),
                         NUL runs, LF runs, CR LF endings, junk bytes; also chunks all
                         output randomly

  Valid stream frames are exactly "#!" + 4 decimal digits (then '_' filler with
  --stream-width) + CR (optionally followed by LF). Frame i (from 0) carries 1000 + (i % 9000). Stream content never contains
  any other frame starting with "#!", so every "#!" frame is a valid stream frame
  (unless you send query commands, whose replies are "#!" frames as well).

  -h, --help             show this help
  -v, --version          show the version
)";
}

// TOLVANE_VERSION has to be a macro that expands to a string literal, because the three pieces are
// joined at compile time. The result is static, so the caller has nothing to free.
const char* boardSimVersion() {
    return "tolvane-board-sim " TOLVANE_VERSION "\n";
}

}  // namespace tolvane::boardsim
