/*
 * Turns a memory image into two kinds of file, hexadecimal lines and an ELF executable, each
 * returned as a string of bytes. The ELF file is built front to back: a gap for the headers, the
 * image, the symbol table, the string tables, the section headers. Each part's offset is the
 * string's length when that part is appended, so the order of the steps matters. The two headers
 * at the front are filled in last, once the offsets are known.
 */
#include "run/image_formats.h"

#include <array>
#include <bit>
#include <cstring>
#include <elf.h>
#include <vector>

#include "run/backend.h"
#include "base/check.h"
#include "gen/generate.h"
#include "run/image.h"

static_assert(std::endian::native == std::endian::little,
              "the ELF file is built from this host's structures: a little-endian host");

std::string readmemh_text(std::span<const uint8_t> image, unsigned width)
{
    TW_CHECK(width == 32 || width == 64);
    static constexpr char digits[] = "0123456789abcdef";
    const size_t bytes = width / 8;
    std::string text;
    text.reserve(image.size() / bytes * (2 * bytes + 1));
    // Bytes at the end that do not fill a word are dropped: 12 bytes at width 64 give one line.
    for (size_t i = 0; i + bytes <= image.size(); i += bytes) {
        uint64_t w = 0;
        // The lowest address supplies the low byte: 13 05 00 00 at width 32 prints as 00000513.
        // The cast comes before the shift because b reaches 7, a shift of 56 bits.
        for (unsigned b = 0; b < bytes; b++)
            w |= static_cast<uint64_t>(image[i + b]) << (8 * b);
        for (int shift = static_cast<int>(width) - 4; shift >= 0; shift -= 4)
            text += digits[(w >> shift) & 0xf];
        text += '\n';
    }
    return text;
}

bool elf_possible(const image_t &image) { return image_end_trap(image) != 0; }

namespace {

// The segment's file offset: aligned to the largest page size of the
// architecture, so a loader may map it as it is.
constexpr uint64_t SEGMENT_OFFSET = 0x10000;
constexpr uint64_t SEGMENT_ALIGN = 0x10000;
constexpr uint32_t EF_PPC64_ELFV2 = 2;

// Writes the raw bytes of value at offset, growing the string only when they reach past its end.
// It therefore serves both to append table entries and to overwrite the gap at the front; T must
// be trivially copyable.
template <typename T>
void put(std::string &out, uint64_t offset, const T &value)
{
    if (out.size() < offset + sizeof(T))
        out.resize(offset + sizeof(T));
    memcpy(out.data() + offset, &value, sizeof(T));
}

// A string table under construction: offset 0 is the empty name.
struct strtab {
    std::string text = std::string(1, '\0');
    // Returns the offset at which the name starts, the form st_name and sh_name take: the first
    // name gets 1, and after "_start" the next one gets 8.
    uint32_t add(const char *s)
    {
        uint32_t off = static_cast<uint32_t>(text.size());
        text += s;
        text += '\0';
        return off;
    }
};

// The values are indexes into the section header table, used as such in st_shndx, sh_link and
// e_shstrndx, so the order here is the order in the file.
enum section : uint16_t { S_NULL, S_VECTORS, S_TEXT, S_DATA, S_SYMTAB, S_STRTAB, S_SHSTRTAB, S_COUNT };

} // namespace

std::string elf_file(const image_t &image, uint64_t templates)
{
    // Where the parts of the test case lie: it ends at its final trap.
    struct {
        uint64_t code_end, templates, trap;
    } sym;
    sym.trap = image_end_trap(image);
    TW_CHECK(sym.trap != 0);
    sym.code_end = sym.trap + 4;
    sym.templates = templates ? templates : TESTCASE_BASE + 4 * FIRST_TEMPLATE_WORD;
    std::string out;

    strtab names;
    struct symbol_row {
        const char *name;
        uint64_t value, size;
        unsigned char type;
        uint16_t section;
    };
    const std::array<symbol_row, 5> symbol_rows = {{
        {"_start", RESET_VECTOR, 4, STT_FUNC, S_VECTORS},
        {"tarnwheel_testcase", TESTCASE_BASE, sym.code_end - TESTCASE_BASE, STT_FUNC, S_TEXT},
        // Sized up to the trap, so that a debugger names an address among
        // the templates by it rather than by tarnwheel_testcase.
        {"tarnwheel_templates", sym.templates, sym.trap - sym.templates, STT_NOTYPE, S_TEXT},
        {"tarnwheel_trap", sym.trap, 4, STT_NOTYPE, S_TEXT},
        {"tarnwheel_window", MEMPAGE_BASE, WINDOW_WORDS * 8, STT_OBJECT, S_DATA},
    }};
    // ELF reserves symbol 0, which stays all zero here; the rows start at index 1.
    std::vector<Elf64_Sym> symbols(1 + symbol_rows.size());
    for (size_t i = 0; i < symbol_rows.size(); i++) {
        Elf64_Sym &s = symbols[i + 1];
        s.st_name = names.add(symbol_rows[i].name);
        s.st_info = ELF64_ST_INFO(STB_GLOBAL, symbol_rows[i].type);
        s.st_other = STV_DEFAULT;
        s.st_shndx = symbol_rows[i].section;
        s.st_value = symbol_rows[i].value;
        s.st_size = symbol_rows[i].size;
    }

    // The image itself, then the tables.
    out.assign(SEGMENT_OFFSET, '\0');
    // From here on the byte at image address a is at file offset SEGMENT_OFFSET + a, which the
    // section offsets below rely on.
    out.append(reinterpret_cast<const char *>(image.data()), image.size());
    uint64_t symtab_off = out.size();
    for (size_t i = 0; i < symbols.size(); i++)
        put(out, symtab_off + i * sizeof(Elf64_Sym), symbols[i]);
    uint64_t strtab_off = out.size();
    out += names.text;

    strtab shnames;
    std::array<Elf64_Shdr, S_COUNT> sh{};
    auto section_at = [&](section s, const char *name, uint32_t type, uint64_t flags,
                          uint64_t addr, uint64_t offset, uint64_t size) {
        sh[s].sh_name = shnames.add(name);
        sh[s].sh_type = type;
        sh[s].sh_flags = flags;
        sh[s].sh_addr = addr;
        sh[s].sh_offset = offset;
        sh[s].sh_size = size;
        sh[s].sh_addralign = type == SHT_PROGBITS ? 4 : 1;
    };
    section_at(S_VECTORS, ".vectors", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, SEGMENT_OFFSET,
               RESET_VECTOR + 4);
    section_at(S_TEXT, ".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, TESTCASE_BASE,
               SEGMENT_OFFSET + TESTCASE_BASE, sym.code_end - TESTCASE_BASE);
    section_at(S_DATA, ".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, MEMPAGE_BASE,
               SEGMENT_OFFSET + MEMPAGE_BASE, MEMPAGE_SIZE);
    section_at(S_SYMTAB, ".symtab", SHT_SYMTAB, 0, 0, symtab_off,
               symbols.size() * sizeof(Elf64_Sym));
    sh[S_SYMTAB].sh_link = S_STRTAB;
    sh[S_SYMTAB].sh_info = 1; // the first global symbol
    sh[S_SYMTAB].sh_entsize = sizeof(Elf64_Sym);
    sh[S_SYMTAB].sh_addralign = 8;
    section_at(S_STRTAB, ".strtab", SHT_STRTAB, 0, 0, strtab_off, names.text.size());
    // The table's own name must be in it before it is written and measured. section_at adds a name
    // only after its size argument is evaluated, which would leave out these 10 bytes, so this
    // header is filled by hand.
    uint32_t shstr_name = shnames.add(".shstrtab");
    uint64_t shstrtab_off = out.size();
    out += shnames.text;
    sh[S_SHSTRTAB].sh_name = shstr_name;
    sh[S_SHSTRTAB].sh_type = SHT_STRTAB;
    sh[S_SHSTRTAB].sh_offset = shstrtab_off;
    sh[S_SHSTRTAB].sh_size = shnames.text.size();
    sh[S_SHSTRTAB].sh_addralign = 1;

    // Section headers hold 8-byte fields, so their table starts at a multiple of 8: a length of
    // 0x20005 gets three zero bytes.
    while (out.size() % 8)
        out += '\0';
    uint64_t shoff = out.size();
    for (size_t i = 0; i < sh.size(); i++)
        put(out, shoff + i * sizeof(Elf64_Shdr), sh[i]);

    Elf64_Ehdr eh{};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_ident[EI_OSABI] = ELFOSABI_SYSV;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_PPC64;
    eh.e_version = EV_CURRENT;
    eh.e_entry = RESET_VECTOR;
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_shoff = shoff;
    eh.e_flags = EF_PPC64_ELFV2;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = 1;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = S_COUNT;
    eh.e_shstrndx = S_SHSTRTAB;
    put(out, 0, eh);

    Elf64_Phdr ph{};
    ph.p_type = PT_LOAD;
    // One segment holds both the code and the writable data page, so it needs all three
    // permissions.
    ph.p_flags = PF_R | PF_W | PF_X;
    ph.p_offset = SEGMENT_OFFSET;
    ph.p_vaddr = 0;
    ph.p_paddr = 0;
    ph.p_filesz = image.size();
    ph.p_memsz = image.size();
    ph.p_align = SEGMENT_ALIGN;
    put(out, sizeof(Elf64_Ehdr), ph);
    return out;
}
