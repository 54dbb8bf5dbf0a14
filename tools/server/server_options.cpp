// Command line of tessarock-server. See server.h and README.md.
#include "server.h"

#include "core/dotted_quad.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts a whole decimal number from lo to hi and writes out only on success. strtol skips
// leading blanks and takes a sign, so " +7" gives 7, while "7x" is refused because end stops at
// the x.
bool parse_int(const char* text, long lo, long hi, long& out) {
    // Empty text has to be caught here: strtol would return 0 with end on the terminator, which
    // the test below would take for a real 0.
    if (!text || !*text)
        return false;
    // strtol reports overflow through errno but never clears it, so an error left by an earlier
    // call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// "RRGGBB" in hexadecimal, as people write colours; stored in wire order.
bool parse_color(const char* text, PacketColor& out) {
    // The length is tested first, so that a short form such as "FFF" is refused instead of being
    // read as 000FFF.
    if (!text || std::strlen(text) != 6)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 16);
    if (*end != '\0')
        return false;
    // Each cast keeps the low eight bits of the shifted value: "FF8000" gives red 255, green 128
    // and blue 0.
    out.red = static_cast<uint8_t>(v >> 16);
    out.green = static_cast<uint8_t>(v >> 8);
    out.blue = static_cast<uint8_t>(v);
    return true;
}

}  // namespace

// The ranges here are written by hand, so a limit changed in server_parse_args has to be changed
// in this text too.
const char* server_usage() {
    return "usage: tessarock-server [options]\n"
           "  --port N            game port (default 32887; 0 picks a free one)\n"
           "  --bind ADDRESS      listen on this IPv4 address (default 127.0.0.1; 0.0.0.0 for every one)\n"
           "  --map FILE.vxl      play this map\n"
           "  --seed N            play a generated map (default seed 1)\n"
           "  --mode ctf|tc       capture the flag (default) or territorial control\n"
           "  --name TEXT         server name shown in lists\n"
           "  --team1 NAME --team2 NAME        team names (at most 10 characters)\n"
           "  --color1 RRGGBB --color2 RRGGBB  team colours\n"
           "  --fog RRGGBB        fog colour\n"
           "  --max-players N     1 to 32 (default 32)\n"
           "  --capture-limit N   captures that win a round (default 5)\n"
           "  --respawn N         respawn time in seconds (default 5)\n"
           "  --protocol 3|4|both protocol versions accepted (default both)\n"
           "  --http PORT         serve serverlist.json on the bound address, this port (0: a free port)\n"
           "  --bots N            computer players, 0 to 31, split between the teams (default 0)\n"
           "  --bot-skill N       bot difficulty, 0 (easy) to 3 (hard) (default 1)\n"
           "  --time-scale X      run the game clock X times as fast, 0.25 to 16 (tests; default 1)\n"
           "  --verbose           log every packet\n"
           "  --help              this text\n";
}

// Reads the arguments from left to right and stores each value in cfg as it goes. Options not
// given leave cfg as the caller filled it, and a repeated option replaces its earlier value. On
// false, error holds the message and cfg may already carry the options before the bad one.
bool server_parse_args(int argc, const char* const* argv, ServerConfig& cfg, bool& help, std::string& error) {
    help = false;
    bool have_map = false, have_seed = false;
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            // Help ends the parsing at once, without the checks after the loop: "--help --bogus"
            // succeeds, but "--bogus --help" fails on its first word.
            help = true;
            return true;
        }
        if (opt == "--verbose") {
            cfg.verbose = true;
            continue;
        }
        // Names are checked against this list before a value is asked for, so a misspelt option at
        // the end of the line is reported as unknown and not as lacking a value. A new option with
        // a value needs an entry here and a branch below.
        static const char* const with_value[] = {"--port", "--bind", "--map", "--seed", "--mode", "--name", "--team1",
                                                 "--team2", "--color1", "--color2", "--fog", "--max-players",
                                                 "--capture-limit", "--respawn", "--protocol", "--http",
                                                 "--bots", "--bot-skill", "--time-scale"};
        if (std::find(std::begin(with_value), std::end(with_value), opt) == std::end(with_value)) {
            error = "unknown option " + opt;
            return false;
        }
        if (i + 1 >= argc) {
            error = "option " + opt + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like, and the loop then skips it: "--name
        // --verbose" names the server "--verbose".
        const char* val = argv[++i];
        long n = 0;
        if (opt == "--port") {
            if (!parse_int(val, 0, 65535, n)) {
                error = "bad port: " + std::string(val);
                return false;
            }
            cfg.port = static_cast<int>(n);
        } else if (opt == "--bind") {
            uint32_t quad = 0;  // an address to bind is never looked up by name
            if (!dotted_quad_parse(val, quad)) {
                error = "bad address to bind: " + std::string(val) + " (a dotted quad such as 0.0.0.0)";
                return false;
            }
            // The text itself is kept; quad only served to check its form.
            cfg.bind = val;
        } else if (opt == "--map") {
            cfg.map_path = val;
            have_map = true;
        } else if (opt == "--seed") {
            // The upper bound also fits a 32-bit long, so the same seeds are accepted where long
            // is that short.
            if (!parse_int(val, 0, 0x7FFFFFFFL, n)) {
                error = "bad seed: " + std::string(val);
                return false;
            }
            cfg.seed = static_cast<uint32_t>(n);
            have_seed = true;
        } else if (opt == "--mode") {
            std::string m = val;
            if (m == "ctf")
                cfg.mode = PACKET_MODE_CTF;
            else if (m == "tc")
                cfg.mode = PACKET_MODE_TC;
            else {
                error = "bad mode: " + m + " (ctf or tc)";
                return false;
            }
        } else if (opt == "--name") {
            cfg.name = val;
            if (cfg.name.empty() || cfg.name.size() > 31) {
                error = "server name must be 1 to 31 characters";
                return false;
            }
        } else if (opt == "--team1" || opt == "--team2") {
            size_t len = std::strlen(val);
            // This bounds the memcpy below, which would otherwise run past the fixed array.
            if (len == 0 || len > PACKET_TEAM_NAME_LEN) {
                error = "team names must be 1 to 10 characters";
                return false;
            }
            char* dst = cfg.team_name[opt == "--team1" ? 0 : 1];
            // Clearing the array first ends the name with a zero, even at full length, and leaves
            // nothing of a longer earlier name behind a shorter one.
            std::memset(dst, 0, PACKET_TEAM_NAME_LEN + 1);
            std::memcpy(dst, val, len);
        } else if (opt == "--color1" || opt == "--color2" || opt == "--fog") {
            // c refers into cfg, so parse_color stores the result directly and leaves the old
            // colour in place when it refuses the text.
            PacketColor& c = opt == "--fog" ? cfg.fog : cfg.team_color[opt == "--color1" ? 0 : 1];
            if (!parse_color(val, c)) {
                error = "bad colour for " + opt + ": " + std::string(val) + " (RRGGBB)";
                return false;
            }
        } else if (opt == "--max-players") {
            if (!parse_int(val, 1, SERVER_SLOTS, n)) {
                error = "max players must be 1 to 32";
                return false;
            }
            cfg.max_players = static_cast<int>(n);
        } else if (opt == "--capture-limit") {
            // The bound of 255 keeps the cast to uint8_t below from changing the value.
            if (!parse_int(val, 1, 255, n)) {
                error = "capture limit must be 1 to 255";
                return false;
            }
            cfg.capture_limit = static_cast<uint8_t>(n);
        } else if (opt == "--respawn") {
            if (!parse_int(val, 0, 255, n)) {
                error = "respawn time must be 0 to 255 seconds";
                return false;
            }
            cfg.respawn_time = static_cast<uint8_t>(n);
        } else if (opt == "--protocol") {
            std::string p = val;
            // The length test keeps "34" from passing as 3 and lets "both" go on to the next
            // branch.
            if (p.size() == 1 && packet_protocol_known(static_cast<uint32_t>(p[0] - '0')))
                cfg.protocol = static_cast<uint8_t>(p[0] - '0');
            else if (p == "both")
                cfg.protocol = SERVER_PROTOCOL_BOTH;
            else {
                error = "bad protocol: " + p + " (3, 4 or both)";
                return false;
            }
        } else if (opt == "--http") {
            if (!parse_int(val, 0, 65535, n)) {
                error = "bad http port: " + std::string(val);
                return false;
            }
            cfg.http_port = static_cast<int>(n);
        } else if (opt == "--bots") {
            if (!parse_int(val, 0, SERVER_SLOTS - 1, n)) {
                error = "bots must be 0 to 31";
                return false;
            }
            cfg.bots = static_cast<int>(n);
        } else if (opt == "--bot-skill") {
            if (!parse_int(val, 0, 3, n)) {
                error = "bot skill must be 0 to 3";
                return false;
            }
            cfg.bot_skill = static_cast<uint8_t>(n);
        } else if (opt == "--time-scale") {
            char* end = nullptr;
            errno = 0;
            double v = std::strtod(val, &end);
            // The range is written as a negated test because strtod accepts "nan": comparisons
            // with it are false, so the negation refuses it, where v < 0.25 || v > 16.0 would let
            // it through.
            if (errno != 0 || end == val || *end != '\0' || !(v >= 0.25 && v <= 16.0)) {
                error = "time scale must be 0.25 to 16";
                return false;
            }
            cfg.time_scale = static_cast<float>(v);
        } else {
            // Reached only by a name that is in with_value but has no branch above.
            error = "unknown option " + opt;
            return false;
        }
    }
    // Checked after the loop because the two options may come in either order.
    if (have_map && have_seed) {
        error = "--map and --seed exclude each other";
        return false;
    }
    // This needs the final values of both: 8 bots with 8 players is refused, 7 with 8 passes, and
    // with a maximum of 1 only 0 bots is accepted.
    if (cfg.bots >= cfg.max_players) {
        error = "bots must leave a slot for a person: at most max players - 1";
        return false;
    }
    return true;
}
