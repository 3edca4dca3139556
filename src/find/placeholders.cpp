/*
 * Turns the placeholders in a command's words into file paths that share one base, and writes the
 * files behind them. One table ties each placeholder to a suffix and a flag; the scan and the
 * expansion both read it, while the writer spells the suffixes out again, so the two must stay in
 * step. The flags from the scan tell the writer what to produce; the image itself is left to the
 * caller.
 */
#include "find/placeholders.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "files/outfile.h"
#include "files/staged_file.h"
#include "run/image_formats.h"

namespace {

// Each placeholder and the end of its file's name.
struct placeholder_row {
    const char *text;
    const char *suffix;
    bool image_placeholders::*flag;
};
// Row order does not matter: the closing brace keeps {hex} from matching the start of {hex32}.
constexpr std::array<placeholder_row, 5> rows = {{
    {"{bin}", ".bin", &image_placeholders::bin},
    {"{hex}", ".hex", &image_placeholders::hex},
    {"{hex32}", ".32.hex", &image_placeholders::hex32},
    {"{elf}", ".elf", &image_placeholders::elf},
    {"{out}", ".model.out", &image_placeholders::out},
}};

} // namespace

image_placeholders placeholders_in(const std::vector<std::string> &argv)
{
    image_placeholders named;
    for (const std::string &a : argv)
        for (const placeholder_row &r : rows)
            if (a.find(r.text) != std::string::npos)
                named.*r.flag = true;
    return named;
}

bool names_a_run_file(const std::vector<std::string> &argv)
{
    const image_placeholders n = placeholders_in(argv);
    bool named = n.bin || n.hex || n.hex32 || n.elf || n.out;
    for (const std::string &a : argv)
        named = named || a == "{}";
    return named;
}

std::string placeholder_path(const std::string &base, const char *placeholder)
{
    for (const placeholder_row &r : rows)
        if (strcmp(r.text, placeholder) == 0)
            return base + r.suffix;
    // Text outside the table, {} included, gives an empty path.
    return "";
}

std::vector<std::string> expand_placeholders(const std::vector<std::string> &argv,
                                             const std::string &base)
{
    std::vector<std::string> args;
    bool placed = false;
    for (const std::string &word : argv) {
        if (word == "{}") {
            args.push_back(base + ".bin");
            placed = true;
            continue;
        }
        std::string a;
        // Scans the original word, so inserted text is not expanded again: with base t/7,
        // +image={hex} becomes +image=t/7.hex.
        for (size_t i = 0; i < word.size();) {
            const placeholder_row *hit = nullptr;
            for (const placeholder_row &r : rows)
                if (word.compare(i, strlen(r.text), r.text) == 0)
                    hit = &r;
            if (hit) {
                a += base + hit->suffix;
                i += strlen(hit->text);
                placed = true;
            } else {
                a += word[i++];
            }
        }
        args.push_back(a);
    }
    // One placeholder of whatever kind, even {out} alone, stops the image's path from being
    // appended.
    if (!placed)
        args.push_back(base + ".bin");
    return args;
}

std::string write_placeholder_files(const image_placeholders &named, const std::string &base,
                                    const image_t &img, const save_area_t *expected,
                                    std::vector<std::string> &made)
{
    auto write = [&](const std::string &path, const std::string &bytes) -> std::string {
        // Recorded before the write, so a path whose write failed is in the list too.
        made.push_back(path);
        int err = write_staged(path.c_str(), bytes.data(), bytes.size());
        return err ? path + ": " + strerror(err) : "";
    };
    // The first failure skips the remaining steps and is what the caller gets.
    std::string error;
    if (named.hex && error.empty())
        error = write(base + ".hex", readmemh_text(img, 64));
    if (named.hex32 && error.empty())
        error = write(base + ".32.hex", readmemh_text(img, 32));
    if (named.elf && error.empty() && elf_possible(img))
        error = write(base + ".elf", elf_file(img));
    if (named.out && error.empty()) {
        const std::string path = base + ".model.out";
        if (expected) {
            std::array<char, OUTFILE_TEXT_SIZE> text;
            size_t len = format_outfile(*expected, text);
            error = write(path, std::string(text.data(), len));
        } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = path + ": " + strerror(errno);
        }
    }
    return error;
}
