// Batch mode end to end: the files the real program writes, byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/backend.h"
#include "e2e.h"
#include "gen/generate.h"

namespace {

std::string out_file_text(const save_area_t &st)
{
    std::string s;
    char line[64];
    for (unsigned n = 0; n <= 30; n++) {
        snprintf(line, sizeof line, "GPR%u %016llX\n", n, static_cast<unsigned long long>(st[n]));
        s += line;
    }
    s += "GPR31 \n";
    for (size_t n = SLOT_CR; n <= SLOT_XER; n++) {
        snprintf(line, sizeof line, "%s %016llX\n", extra_names[n - SLOT_CR],
                 static_cast<unsigned long long>(st[n]));
        s += line;
    }
    return s + "\n";
}

// The simulator form as the generator writes it, as little-endian bytes.
std::string simulator_form(uint64_t seed, uint64_t count)
{
    static std::array<uint32_t, MAX_TESTCASE_WORDS> code;
    save_area_t save{};
    uint32_t *end = generate_testcase(code.data(), MEMPAGE_BASE + 32, save.data(), seed, count,
                                      false, true, nullptr);
    std::string bytes;
    for (uint32_t *p = code.data(); p < end; p++)
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<char>(*p >> (8 * i)));
    return bytes;
}

void expect_image(const std::string &bin, uint64_t seed, uint64_t count)
{
    ASSERT_EQ(bin.size(), 131072u);
    EXPECT_EQ(bin.substr(0, 4), std::string("\x00\x00\x01\x48", 4));
    EXPECT_EQ(bin.substr(0x100, 4), std::string("\x00\xff\x00\x48", 4));
    EXPECT_EQ(bin.substr(4, 0xfc), std::string(0xfc, '\0'));
    EXPECT_EQ(bin.substr(0x104, 0x10000 - 0x104), std::string(0x10000 - 0x104, '\0'));
    std::string code = simulator_form(seed, count);
    EXPECT_EQ(bin.substr(0x10000, code.size()), code);
    EXPECT_EQ(bin.substr(0x10000 + code.size()), std::string(0x10000 - code.size(), '\0'));
}

// A directory in which this process may not create files: a read-only
// directory in `dir`, or, for a user whom permission bits do not stop, a
// system directory that refuses everyone.  Empty if none is found.
std::string unwritable_directory(const temp_dir &dir)
{
    const std::string ro = dir.file("ro");
    mkdir(ro.c_str(), 0555);
    for (const std::string &d : {ro, std::string("/sys")}) {
        const std::string probe = d + "/probe";
        int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd >= 0) {
            close(fd);
            unlink(probe.c_str());
        } else if (errno == EACCES) {
            return d;
        }
    }
    return "";
}

std::string mode_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    char b[32];
    snprintf(b, sizeof b, "%s %03o", S_ISREG(st.st_mode) ? "file" : S_ISLNK(st.st_mode) ? "link" : "other",
             static_cast<unsigned>(st.st_mode & 0777));
    return b;
}

// A limit on the size of the files the program may write (and SIGXFSZ
// ignored, so that a write beyond it fails instead of ending the program),
// while the object lives; the program inherits both.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit r = old_;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_;
    sighandler_t old_handler_;
};

class Batch : public ::testing::Test {
protected:
    temp_dir dir;
    std::string bin() const { return dir.file("t.bin"); }
    std::string out() const { return dir.file("t.out"); }
};

// With no random instructions the host run ends with the set-up values:
// the whole chain of stubs, set-up, exit code and save area is checked.
TEST_F(Batch, ZeroTemplatesWritesImageAndSetUpRegisters)
{
    for (uint64_t seed : {1ull, 2ull, 4242ull, 0xffffffffull}) {
        program_result r = run_program({dir.file("t"), std::to_string(seed), "0"});
        EXPECT_TRUE(r.exited(0)) << r.err;
        EXPECT_EQ(r.out, PROMPT);
        EXPECT_EQ(r.err, "");
        expect_image(read_file(bin()), seed, 0);
        EXPECT_EQ(read_file(out()), out_file_text(setup_state(seed))) << seed;
    }
}

// Seed 72 with one template is lhzux r2,r1,r31 at offset -30 from the
// window centre: r1 becomes the address, r2 the zero halfword.
TEST_F(Batch, OneLoadStoreGroup)
{
    program_result r = run_program({dir.file("t"), "72", "1"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    expect_image(read_file(bin()), 72, 1);
    std::array<uint64_t, 32> regs = setup_registers(72);
    regs[31] = MEMPAGE_BASE + 32; // RB: the window centre
    regs[1] = MEMPAGE_BASE + 32 - 30; // RA: the offset, then the address
    regs[2] = 0;                  // RT: the halfword of the zeroed window
    save_area_t st = state_of(regs);
    EXPECT_EQ(read_file(out()), out_file_text(st));
}

TEST_F(Batch, CountAboveTheLimitWritesNothing)
{
    program_result r = run_program({dir.file("t"), "5", "8193"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, PROMPT + "Increase MAX_INSNS\r\n");
    EXPECT_EQ(r.err, "");
    bool exists = true;
    read_file(bin(), &exists);
    EXPECT_FALSE(exists);
    read_file(out(), &exists);
    EXPECT_FALSE(exists);
}

// The image of the largest test case is written before the host run; the
// run itself may fault under an emulator that rejects reserved bits.
TEST_F(Batch, LargestCountIsAccepted)
{
    program_result r = run_program({dir.file("t"), "5", "8192"});
    expect_image(read_file(bin()), 5, 8192);
    if (r.exited(0)) {
        std::string text = read_file(out());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 37);
    }
}

TEST_F(Batch, ExistingFilesAreReplaced)
{
    {
        FILE *f = fopen(bin().c_str(), "w");
        std::string big(200000, 'x');
        fwrite(big.data(), 1, big.size(), f);
        fclose(f);
        f = fopen(out().c_str(), "w");
        fputs("old contents that are longer than nothing\n", f);
        fclose(f);
    }
    program_result r = run_program({dir.file("t"), "3", "0"});
    EXPECT_TRUE(r.exited(0));
    expect_image(read_file(bin()), 3, 0);
    EXPECT_EQ(read_file(out()), out_file_text(setup_state(3)));
}

TEST_F(Batch, ArgumentsConvertLikeStrtoul)
{
    // No digits is seed 0, which the generator treats as 0xffffffff.
    program_result r = run_program({dir.file("t"), "abc", "0"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(read_file(out()), out_file_text(setup_state(0xffffffff)));
    r = run_program({dir.file("t"), "  +17xyz", "0"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(read_file(out()), out_file_text(setup_state(17)));
}

// FILE.bin cannot be created: one line naming the file and the reason,
// status 2, and nothing new in the directory.
TEST_F(Batch, ImageThatCannotBeCreated)
{
    ASSERT_EQ(mkdir(dir.file("d.bin").c_str(), 0755), 0);
    const std::string long_name = dir.file(std::string(300, 'n'));
    struct failing_case {
        std::string file;
        std::string reason;
    };
    std::vector<failing_case> cases = {
        {dir.file("missing/t"), "No such file or directory"},
        {dir.file("d"), "Is a directory"},
        {long_name, "File name too long"},
    };
    if (std::string denied = unwritable_directory(dir); !denied.empty())
        cases.push_back({denied + "/t", "Permission denied"});
    else
        ADD_FAILURE() << "no directory here refuses this process; the case is not checked";
    const std::vector<std::string> before = sorted_names_in(dir.path());
    for (const failing_case &c : cases) {
        SCOPED_TRACE(c.file);
        program_result r = run_program({c.file, "1", "0"});
        EXPECT_TRUE(r.exited(2)) << r.status;
        EXPECT_EQ(r.err, "tarnwheel: cannot create " + c.file + ".bin: " + c.reason + "\n");
        EXPECT_EQ(r.out, PROMPT);
        EXPECT_EQ(sorted_names_in(dir.path()), before);
    }
}

TEST_F(Batch, OutFileThatCannotBeCreated)
{
    ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
    program_result r = run_program({dir.file("t"), "1", "0"});
    EXPECT_TRUE(r.exited(2));
    EXPECT_EQ(r.err, "tarnwheel: cannot create " + out() + ": Is a directory\n");
    expect_image(read_file(bin()), 1, 0); // the image is complete all the same
}

// Symlinks planted at both names are replaced by the new files; what they
// pointed to is not written.
TEST_F(Batch, SymlinksAreReplacedNotFollowed)
{
    const std::string victim_bin = dir.file("victim.bin"), victim_out = dir.file("victim.out");
    write_file(victim_bin, "precious image");
    write_file(victim_out, "precious registers");
    ASSERT_EQ(symlink(victim_bin.c_str(), bin().c_str()), 0);
    ASSERT_EQ(symlink(victim_out.c_str(), out().c_str()), 0);
    program_result r = run_program({dir.file("t"), "6", "0"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_TRUE(read_file(victim_bin) == "precious image") << "the image went through the link";
    EXPECT_TRUE(read_file(victim_out) == "precious registers") << "FILE.out went through the link";
    const mode_t mask = umask(0);
    umask(mask);
    char want[16];
    snprintf(want, sizeof want, "file %03o", 0666 & ~mask);
    EXPECT_EQ(mode_of(bin()), want);
    EXPECT_EQ(mode_of(out()), want);
    expect_image(read_file(bin()), 6, 0);
    EXPECT_EQ(read_file(out()), out_file_text(setup_state(6)));
}

// A write that fails part way (here the file-size limit; a full disk is
// the same) leaves the files of the earlier run as they were and nothing
// else: status 2 and one line.
TEST_F(Batch, FailedImageWriteLeavesTheOldPair)
{
    ASSERT_TRUE(run_program({dir.file("t"), "8", "0"}).exited(0));
    const std::string old_bin = read_file(bin()), old_out = read_file(out());
    const std::vector<std::string> before = sorted_names_in(dir.path());
    program_result r;
    {
        file_size_limit limit(100000); // below the image's 131072 bytes
        r = run_program({dir.file("t"), "9", "0"});
    }
    EXPECT_TRUE(r.exited(2)) << r.status;
    EXPECT_EQ(r.err, "tarnwheel: cannot write " + bin() + ": File too large\n");
    EXPECT_EQ(r.out, PROMPT);
    EXPECT_EQ(sorted_names_in(dir.path()), before);
    EXPECT_TRUE(read_file(bin()) == old_bin) << "the old image was changed";
    EXPECT_EQ(read_file(out()), old_out);
}

// A disk that fills up after the image: FILE.out cannot be written, and
// neither file of the new pair appears.
TEST_F(Batch, FullDiskAtTheRegisterFileLeavesTheOldPair)
{
    const std::string fs = dir.file("fs");
    ASSERT_EQ(mkdir(fs.c_str(), 0755), 0);
    const long page = sysconf(_SC_PAGESIZE);
    const std::string size = "size=" + std::to_string(256 * page);
    if (mount("tarnwheel-test", fs.c_str(), "tmpfs", 0, size.c_str()) != 0)
        GTEST_SKIP() << "a small file system for the full disk needs mount (root): "
                     << strerror(errno);
    struct unmount {
        std::string path;
        ~unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount_at_end{fs};
    const std::string file = fs + "/t";
    ASSERT_TRUE(run_program({file, "8", "0"}).exited(0));
    const std::string old_bin = read_file(file + ".bin"), old_out = read_file(file + ".out");
    // Fill the file system, then free the two pages the new image takes
    // (the image is sparse: its first page and that of the code).
    {
        const std::string filler = fs + "/filler";
        int fd = open(filler.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        const std::string chunk(page, 'f');
        off_t pages = 0;
        while (write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()))
            pages++;
        ASSERT_GE(pages, 2);
        ASSERT_EQ(ftruncate(fd, (pages - 2) * page), 0);
        close(fd);
    }
    const std::vector<std::string> before = sorted_names_in(fs);
    program_result r = run_program({file, "9", "0"});
    EXPECT_TRUE(r.exited(2)) << r.status;
    EXPECT_EQ(r.err, "tarnwheel: cannot write " + file + ".out: No space left on device\n");
    EXPECT_EQ(sorted_names_in(fs), before);
    EXPECT_TRUE(read_file(file + ".bin") == old_bin) << "the old image was changed";
    EXPECT_EQ(read_file(file + ".out"), old_out);
}

TEST_F(Batch, NameTooLongForTheBuffer)
{
    // FILE, the suffix and the NUL must fit 4096 bytes: 4091 characters do.
    std::string name = dir.path() + "/" + std::string(4091 - dir.path().size() - 1, 'n');
    ASSERT_EQ(name.size(), 4091u);
    program_result r = run_program({name + "x", "1", "0"});
    EXPECT_TRUE(r.exited(2));
    EXPECT_EQ(r.err, "tarnwheel: cannot name " + name + "x.out: File name too long\n");
    EXPECT_EQ(r.out, PROMPT);
    // 4091 characters fit the buffer; the system then refuses the path
    // component, which is an ordinary failure to open.
    r = run_program({name, "1", "0"});
    EXPECT_TRUE(r.exited(2)) << r.status;
    EXPECT_EQ(r.err, "tarnwheel: cannot create " + name + ".bin: File name too long\n");
}

// The host run faults (seed 1, seven templates, under an emulator that
// rejects reserved bits): the image stays, no FILE.out is left behind, one
// line on standard error, exit status 3.
TEST_F(Batch, HostRunFaults)
{
    if (std::string(TARNWHEEL_EMULATOR).empty())
        GTEST_SKIP() << "the faulting word is chosen for an emulator that rejects reserved bits";
    {
        FILE *f = fopen(out().c_str(), "w");
        fputs("from an earlier run\n", f);
        fclose(f);
    }
    program_result r = run_program({dir.file("t"), "1", "7"});
    EXPECT_TRUE(r.exited(3)) << r.status;
    EXPECT_EQ(r.out, PROMPT);
    EXPECT_EQ(r.err, "tarnwheel: the host run raised SIGILL at 0000000000010328 (word 7fa95920); " +
                         out() + " not written\n");
    expect_image(read_file(bin()), 1, 7);
    bool exists = true;
    read_file(out(), &exists);
    EXPECT_FALSE(exists);
}

// The host run faults and FILE.out is a directory: the fault is the
// result and is reported first, the file problem after it; status 3.
TEST_F(Batch, HostRunFaultsAndTheOutFileIsADirectory)
{
    if (std::string(TARNWHEEL_EMULATOR).empty())
        GTEST_SKIP() << "the faulting word is chosen for an emulator that rejects reserved bits";
    ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
    program_result r = run_program({dir.file("t"), "1", "7"});
    EXPECT_TRUE(r.exited(3)) << r.status;
    EXPECT_EQ(r.out, PROMPT);
    EXPECT_EQ(r.err, "tarnwheel: the host run raised SIGILL at 0000000000010328 (word 7fa95920); " +
                         out() + " not written\ntarnwheel: cannot remove " + out() +
                         ": Is a directory\n");
    expect_image(read_file(bin()), 1, 7);
}

// A signal that ends the program while a file is written removes the
// temporary file: nothing new is left.  The program is held in the middle:
// the host run faults and the report of the fault, which comes before the
// image is put in place, waits for room in a full pipe.
TEST_F(Batch, EndedBySignalWhileWritingLeavesNothingNew)
{
    if (std::string(TARNWHEEL_EMULATOR).empty())
        GTEST_SKIP() << "the faulting word is chosen for an emulator that rejects reserved bits";
    const std::vector<std::string> before = sorted_names_in(dir.path());
    int err[2], out[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const std::string filler(4096, 'x');
    while (write(err[1], filler.data(), filler.size()) > 0) {
    }
    while (write(err[1], "x", 1) > 0) {
    }
    ASSERT_EQ(fcntl(err[1], F_SETFL, 0), 0); // the program's writes wait
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<std::string> cmd = {TARNWHEEL_EMULATOR, TARNWHEEL_PROGRAM, dir.file("t"), "1", "7"};
        exec_command(cmd);
    }
    close(out[1]);
    // The prompt comes first; then the program blocks on the full pipe.
    std::string got;
    char buf[256];
    for (ssize_t n; got.size() < PROMPT.size() && (n = read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, PROMPT);
    bool staged = false;
    for (int waited = 0; !staged && waited < 20000; waited += 5) {
        for (const std::string &n : sorted_names_in(dir.path()))
            staged |= n.starts_with(".tarnwheel-");
        if (!staged)
            usleep(5000);
    }
    EXPECT_TRUE(staged) << "no temporary file appeared";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(sorted_names_in(dir.path()), before);
    close(out[0]);
    close(err[0]);
    close(err[1]);
}

} // namespace
