// Build-time generator of the loader's configuration data: writes a C source
// that defines SYMBOL as the FPGA_CFG_SIZE octets of a configuration.
//
//   kvt_fpga_mkbsl OUT.c SYMBOL [version=N] [intf=N] [features=N] [clkres=N] [bad-crc]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fpga_config.h"
#include "kvt_file.h"

// Turns the command line into a C array definition. Options override the defaults of ConfigInfo,
// make_config builds the octets, and the whole source text is gathered in memory before a single
// write. The exit status is 0 on success, 1 when the write fails and 2 for wrong arguments.
const char *const kvt_program_name = "kvt_fpga_mkbsl";

namespace {

// Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" gives 8. On failure *out keeps
// its value.
bool parse_num(const std::string &s, unsigned long max, unsigned long *out)
{
    // strtoul sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    char *end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || errno || *end || v > max)
        return false;
    *out = v;
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: kvt_fpga_mkbsl OUT.c SYMBOL [version=N] [intf=N] [features=N] [clkres=N] [bad-crc]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    kvt::fpga::ConfigInfo info;
    bool bad_crc = false;
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        auto eq = a.find('=');
        // Without '=', k is the whole argument and v is empty, which parse_num refuses: a bare
        // "version" ends in usage(), as does version=256.
        std::string k = a.substr(0, eq), v = eq == std::string::npos ? "" : a.substr(eq + 1);
        unsigned long n = 0;
        if (a == "bad-crc")
            bad_crc = true;
        else if (k == "version" && parse_num(v, 0xFF, &n))
            info.version = static_cast<u8>(n);
        else if (k == "intf" && parse_num(v, 0xFF, &n))
            info.intf_version = static_cast<u8>(n);
        else if (k == "features" && parse_num(v, 0xFFFF, &n))
            info.features = static_cast<u16>(n);
        else if (k == "clkres" && parse_num(v, 0xFFFF, &n))
            info.clk_res = static_cast<u16>(n);
        else
            return usage();
    }
    // The CRC is already in place when bad-crc flips one bit of it, so header and filler stay as
    // built.
    auto data = kvt::fpga::make_config(info);
    if (bad_crc)
        data[FPGA_CFG_CRC_OFFSET] ^= 0x01;

    std::string text = "/* Generated at build time by kvt_fpga_mkbsl: an FPGA configuration. */\n"
                       "#include <linux/types.h>\n\nconst u8 " +
                       std::string(argv[2]) + "[" + std::to_string(data.size()) + "] = {\n";
    // The longest entry, "255,", needs 5 octets with its NUL.
    char buf[8];
    for (size_t i = 0; i < data.size(); i++) {
        std::snprintf(buf, sizeof buf, "%u,", data[i]);
        text += buf;
        if (i % 24 == 23)
            text += '\n';
    }
    text += "\n};\n";
    return kvt_file_write_atomic(argv[1], text.data(), text.size()) == 0 ? 0 : 1;
}
