// tarnwheel-image: writes a batch image in the other forms processor
// designers load, for an image made elsewhere (by batch mode, another
// build, a colleague):
//
//     tarnwheel-image IMAGE.bin [--hex FILE] [--hex-width 32|64] [--elf FILE]
//
// The $readmemh text and the ELF file are the ones the campaign's --images
// and tarnwheel-bisect's --reproducer write (run/image_formats.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/tool_options.h"
#include "files/staged_file.h"
#include "run/image.h"
#include "run/image_formats.h"

namespace {

// Turns one memory image into $readmemh text, an ELF file or both. The option callbacks in main
// store the file names and the width in its locals, load_image fills the shared buffer, and the
// converters read that buffer to make the bytes that write_file puts out. Command line and image
// are checked in full before the first output, so a refused run writes neither file.
constexpr int EXIT_USAGE = TOOL_EXIT_USAGE;
constexpr int EXIT_BAD_IMAGE = 2;
constexpr int EXIT_FILES = 3;

const char *const usage_line =
    "usage: tarnwheel-image IMAGE [--hex FILE] [--hex-width 32|64] [--elf FILE]\n";

const char *const help_text =
    "Writes the memory image IMAGE (131072 bytes, as batch mode writes it) in the\n"
    "forms a processor's simulator loads.\n"
    "  --hex FILE          for $readmemh: one memory word per line, from address 0\n"
    "  --hex-width 32|64   the memory's width: 64 (default) gives the little-endian\n"
    "                      doublewords, 32 the little-endian words (the instructions)\n"
    "  --elf FILE          a ppc64le ELF executable, entry 0x100, with symbols\n"
    "  -h, --help          this text\n"
    "  --version           the source revision\n"
    "Exit status: 0 written, 2 a wrong command line, or not an image (or, for\n"
    "--elf, no final trap), 3 a file cannot be written.\n";

// Shared by load_image, which fills it, and main, which checks and converts it; load_image must
// therefore run before elf_possible, readmemh_text and elf_file.
image_t image;

[[noreturn]] void usage(const std::string &why)
{
    fprintf(stderr, "tarnwheel-image: %s\n", why.c_str());
    exit(EXIT_USAGE);
}

// Reads exactly IMAGE_SIZE bytes; anything else is reported.
void load_image(const char *path)
{
    std::string why = read_image_file(path, image);
    if (!why.empty()) {
        fprintf(stderr, "tarnwheel-image: %s\n", why.c_str());
        exit(EXIT_BAD_IMAGE);
    }
}

// Reports a failure but returns instead of exiting, which leaves the exit status to main.
bool write_file(const std::string &path, const std::string &bytes)
{
    if (int err = write_staged(path.c_str(), bytes.data(), bytes.size())) {
        fprintf(stderr, "tarnwheel-image: cannot write %s: %s\n", path.c_str(), strerror(err));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string hex, elf;
    unsigned width = 64;
    const std::vector<tool_option> options = {
        {"--hex", "FILE", tool_option::role::value,
         [&](const char *v) -> std::string {
             hex = v;
             // A non-empty return refuses the value and reaches usage() as args.why. An empty name
             // has to be refused here because main later reads an empty hex as "not asked for".
             return hex.empty() ? "--hex wants a file name, not ''" : "";
         }},
        {"--hex-width", "W", tool_option::role::value,
         [&](const char *v) -> std::string {
             uint64_t w = 0;
             // The check is made on all 64 bits before the cast: 4294967328 is refused here, while
             // narrowing it first would leave 32.
             if (!parse_u64(v, w) || (w != 32 && w != 64))
                 return std::string("--hex-width wants 32 or 64, not '") + v + "'";
             width = static_cast<unsigned>(w);
             return "";
         }},
        {"--elf", "FILE", tool_option::role::value,
         [&](const char *v) -> std::string {
             elf = v;
             return elf.empty() ? "--elf wants a file name, not ''" : "";
         }},
        {"--help", nullptr, tool_option::role::help, nullptr, "-h"},
        {"--version", nullptr, tool_option::role::version, nullptr},
    };
    tool_args args = parse_tool_args(argc, argv, options, {dash_option, false, false});
    // The cases that call usage() need no break, since it never returns.
    switch (args.error) {
    case tool_args::fault::none:
        break;
    case tool_args::fault::unknown:
    case tool_args::fault::takes_no_value:
        usage("unknown option " + args.name);
    case tool_args::fault::needs_value:
        usage(args.name + " needs a value");
    case tool_args::fault::refused:
        usage(args.why);
    }
    // Comes before the operand checks, so --help and --version work without an IMAGE.
    if (args.help || args.version) {
        std::string text = args.help ? std::string(usage_line) + help_text : version_line("tarnwheel-image");
        // Standard output is buffered, so fputs can succeed on a full disk; the flush brings the
        // error out while the status can still tell it.
        if (fputs(text.c_str(), stdout) < 0 || fflush(stdout) != 0) {
            fprintf(stderr, "tarnwheel-image: cannot write standard output: %s\n", strerror(errno));
            return EXIT_FILES;
        }
        return 0;
    }
    if (args.operands.size() != 1)
        usage("one IMAGE is wanted");
    if (hex.empty() && elf.empty())
        usage("nothing to write: give --hex FILE or --elf FILE");
    const char *path = args.operands[0].c_str();
    load_image(path);
    // Tested before either file is written: with both --hex and --elf, an image without a final
    // trap leaves no hex file behind.
    if (!elf.empty() && !elf_possible(image)) {
        fprintf(stderr, "tarnwheel-image: %s: no final trap in the code area: no ELF file\n", path);
        return EXIT_BAD_IMAGE;
    }
    // The width matters to this form only; with --elf alone, --hex-width changes nothing.
    if (!hex.empty() && !write_file(hex, readmemh_text(image, width)))
        return EXIT_FILES;
    // When this write fails, a hex file written just before stays in place.
    if (!elf.empty() && !write_file(elf, elf_file(image)))
        return EXIT_FILES;
    return 0;
}
