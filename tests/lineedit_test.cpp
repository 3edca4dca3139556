// Unit tests of the line editor. Every print call of the editor is recorded
// separately, so the tests see the exact bytes and how they are chunked.
#include "lineedit/lineedit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

// A macro and not a constant, so that it joins neighbouring string literals at compile time. An
// octal escape ends after three digits, so a digit that follows cannot be taken into it.
#define ESC "\033"
// The prompt is 21 bytes long but fills 12 columns: the two colour sequences (5 and 4 bytes) take
// no width, leaving 11 characters and a space. That is why redraws that start at the beginning of
// the line move right by 12 plus the line position.
#define PROMPT "\033[32mtarnwheel >\033[0m "

namespace {

using Prints = std::vector<std::string>;
using Tokens = std::vector<std::string>;

// The shell's command names, in the order its completion lists them.
const std::array<const char*, 10> kShellCommands = {
    "help", "version", "set",  "show", "test",
    "test_many", "enable", "disable", "read", "memtest"};

// The editor under test together with all that its callbacks recorded. The callbacks get just the
// editor pointer and find their way back here through userdata, so a Harness has to stay at the
// same address while its editor is in use.
struct Harness {
    lineedit_t le;
    Prints out;
    std::vector<Tokens> executed;
    std::vector<Tokens> completion_calls;
    int sigints = 0;

    // Completion: like the shell's (prefix match on argv[0] when argc is 1),
    // or a fixed candidate list.
    bool shell_completion = true;
    // Handed out whatever the tokens are, once shell_completion is false.
    std::vector<std::string> custom;
    // Owns the text that result points into, so it must stay unchanged until the editor has
    // finished with the returned array.
    std::vector<std::string> candidates;
    std::vector<char*> result;
};

// Receives the prompt that lineedit_init prints before userdata is set.
Harness* g_initialising = nullptr;

// Initialisation clears userdata and prints the prompt before a test can set it, so a null
// userdata means the global harness. This also requires the editor to clear its record before that
// first print: leftover bytes in userdata would be taken for a Harness pointer.
Harness* harness_of(lineedit_t* p)
{
    return p->userdata ? static_cast<Harness*>(p->userdata) : g_initialising;
}

void record_print(lineedit_t* p, const char* text)
{
    // One entry per call, copied, so later changes to the editor's buffers do not alter what was
    // recorded.
    harness_of(p)->out.emplace_back(text);
}

Tokens tokens_of(int argc, const char* const* argv)
{
    // A negative argc gives an empty list, which lets the split tests pass a result of -1 straight
    // in.
    Tokens t;
    for (int i = 0; i < argc; ++i)
        t.emplace_back(argv[i]);
    return t;
}

int record_execute(lineedit_t* p, int argc, const char* const* argv)
{
    // The tokens are copied because they point into the command line, which Enter clears
    // afterwards.
    harness_of(p)->executed.push_back(tokens_of(argc, argv));
    return 0;
}

// Builds the null-terminated array that the editor expects. In shell mode the word "te" yields
// test and test_many in table order, an empty word matches all ten names, and two or more tokens
// yield an array holding just the null.
char** record_complete(lineedit_t* p, int argc, const char* const* argv)
{
    Harness* h = harness_of(p);
    h->completion_calls.push_back(tokens_of(argc, argv));
    h->candidates.clear();
    if (h->shell_completion) {
        if (argc == 1) {
            const std::string prefix = argv[0];
            for (const char* name : kShellCommands)
                if (std::string(name).rfind(prefix, 0) == 0)
                    h->candidates.emplace_back(name);
        }
    } else {
        h->candidates = h->custom;
    }
    // Pointers are collected after the candidate list is complete. Taking them while it still
    // grows would leave them dangling, since a growing vector moves its strings and short strings
    // keep their characters inside the object.
    h->result.clear();
    for (std::string& c : h->candidates)
        h->result.push_back(c.data());
    h->result.push_back(nullptr);
    return h->result.data();
}

void record_sigint(lineedit_t* p)
{
    ++harness_of(p)->sigints;
}

// Gives each test a fresh editor with its prompt already discarded. The table-driven tests call
// SetUp again for every row, so rows cannot influence each other through history, decoder state or
// recorded output.
class LineEdit : public ::testing::Test {
protected:
    Harness h;

    void SetUp() override
    {
        // Resets the completion mode and custom candidates as well, so a test that wants its own
        // candidates must set them after SetUp.
        h = Harness{};
        g_initialising = &h;
        lineedit_init(&h.le, record_print);
        // Has to follow lineedit_init, which clears userdata along with the rest of the record.
        // The callbacks are set after it for the same reason.
        h.le.userdata = &h;
        lineedit_set_execute_callback(&h.le, record_execute);
        lineedit_set_complete_callback(&h.le, record_complete);
        lineedit_set_sigint_callback(&h.le, record_sigint);
        h.out.clear();
    }

    // Takes an int so that tests can also pass codes outside the range of a byte, such as -1 or
    // 256.
    void key(int ch) { lineedit_insert_char(&h.le, ch); }

    // Feeds every byte of bytes as one unsigned input byte.
    void feed(const std::string& bytes)
    {
        // Where char is signed, the byte 0x80 would otherwise arrive as -128, a code the editor
        // ignores, instead of as a printable character.
        for (char c : bytes)
            key(static_cast<unsigned char>(c));
    }

    // Returns the prints recorded so far and forgets them.
    Prints take()
    {
        Prints p;
        p.swap(h.out);
        return p;
    }

    // The stored line, separators as NUL bytes.
    std::string raw() const { return std::string(h.le.cmdline, h.le.cmdlen); }

    // The stored line as the screen shows it.
    std::string shown() const
    {
        std::string s = raw();
        for (char& c : s)
            if (c == '\0')
                c = ' ';
        return s;
    }

    // Puts text into the line without output (spaces become separators).
    void set_line(const std::string& text)
    {
        // A failed assertion here leaves just this helper, and the calling test runs on with the
        // failure recorded. Each space counts as one character and is stored as one NUL.
        ASSERT_EQ(lineedit_insert_text(&h.le, text.data(),
                                       static_cast<int>(text.size())), 1);
    }
};

// Some distinct printable characters, for long lines.
std::string pattern(int len, char first = 'A')
{
    // The characters repeat after 26, so from 'A' the text is A to Z again and again. Starting
    // from '!' the range ends at ':' and includes both quote characters but no space, so the
    // result is still a single word.
    std::string s;
    for (int i = 0; i < len; ++i)
        s += static_cast<char>(first + i % 26);
    return s;
}

// Gives the stored form of a typed line. Spaces inside quotes are changed too, because the editor
// keeps them as separators until split turns them into plain spaces.
std::string nul_spaces(std::string s)
{
    for (char& c : s)
        if (c == ' ')
            c = '\0';
    return s;
}

// ---- Initialisation -----------------------------------------------------

TEST(LineEditInit, ClearsTheWholeRecordAndPrintsThePromptOnce)
{
    Harness h;
    lineedit_t& le = h.le;
    // Fills the record with a non-zero pattern so that a field which initialisation forgets cannot
    // pass the zero checks by luck. A plain test is used because the fixture would already have
    // initialised the editor.
    std::memset(&le, 0xA5, sizeof le);
    g_initialising = &h;
    lineedit_init(&le, record_print);

    EXPECT_EQ(h.out, Prints({PROMPT}));
    // 5 bytes for the first colour sequence, 11 for the text, 4 for the colour reset and 1 for the
    // space.
    EXPECT_EQ(std::strlen(prompt_default), 21u);
    EXPECT_EQ(le.prompt_str, prompt_default);
    EXPECT_EQ(le.print, record_print);
    EXPECT_EQ(le.escape_seq, 0);
    EXPECT_EQ(le.escape, 0);
    EXPECT_EQ(le.last_endl, 0);
    EXPECT_EQ(le.ring_hist.begin, 0);
    EXPECT_EQ(le.ring_hist.end, 0);
    EXPECT_EQ(le.ring_hist.cur, 0);
    for (char c : le.ring_hist.ring_buf)
        ASSERT_EQ(c, 0);
    for (char c : le.cmdline)
        ASSERT_EQ(c, 0);
    EXPECT_EQ(le.cmdlen, 0);
    EXPECT_EQ(le.cursor, 0);
    for (const quoted_token_t& q : le.quotes) {
        EXPECT_EQ(q.begin, nullptr);
        EXPECT_EQ(q.end, nullptr);
    }
    EXPECT_EQ(le.execute, nullptr);
    EXPECT_EQ(le.get_completion, nullptr);
    EXPECT_EQ(le.sigint, nullptr);
    EXPECT_EQ(le.userdata, nullptr);
}

TEST(LineEditInit, SettersStoreTheCallbacks)
{
    Harness h;
    g_initialising = &h;
    lineedit_init(&h.le, record_print);
    lineedit_set_execute_callback(&h.le, record_execute);
    lineedit_set_complete_callback(&h.le, record_complete);
    lineedit_set_sigint_callback(&h.le, record_sigint);
    EXPECT_EQ(h.le.execute, record_execute);
    EXPECT_EQ(h.le.get_completion, record_complete);
    EXPECT_EQ(h.le.sigint, record_sigint);
    EXPECT_EQ(h.out, Prints({PROMPT}));  // setters print nothing
}

// ---- Line ends ----------------------------------------------------------

struct EnterCase {
    // One row of typed input with the exact print calls it causes and the token lists given to the
    // execute callback, one list per call.
    const char* name;
    std::string input;
    Prints out;
    std::vector<Tokens> executed;
};

TEST_F(LineEdit, LineEndPairs)
{
    // CR followed by LF, or LF followed by CR, counts as one Enter, while the same byte twice
    // counts as two. Anything between the two bytes, be it a character or a whole escape sequence,
    // breaks the pair, so the second byte is an Enter of its own. An Enter on an empty line prints
    // a new prompt but executes nothing.
    const std::vector<EnterCase> cases = {
        {"CR LF", "ab\r\n", {"a", "b", "\r\n", PROMPT}, {{"ab"}}},
        {"LF CR", "ab\n\r", {"a", "b", "\r\n", PROMPT}, {{"ab"}}},
        {"CR CR", "ab\r\r", {"a", "b", "\r\n", PROMPT, "\r\n", PROMPT}, {{"ab"}}},
        {"LF LF", "ab\n\n", {"a", "b", "\r\n", PROMPT, "\r\n", PROMPT}, {{"ab"}}},
        {"CR LF CR LF", "ab\r\n\r\n",
         {"a", "b", "\r\n", PROMPT, "\r\n", PROMPT}, {{"ab"}}},
        {"CR, byte, LF", "ab\rc\n",
         {"a", "b", "\r\n", PROMPT, "c", "\r\n", PROMPT}, {{"ab"}, {"c"}}},
        {"CR, escape sequence, LF", "ab\r" ESC "[C\n",
         {"a", "b", "\r\n", PROMPT, "\r\n", PROMPT}, {{"ab"}}},
        {"lone ESC swallows the Enter", "ab" ESC "\r", {"a", "b"}, {}},
    };
    for (const EnterCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        feed(c.input);
        EXPECT_EQ(take(), c.out);
        EXPECT_EQ(h.executed, c.executed);
    }
}

TEST_F(LineEdit, EnterClearsTheLineAndKeepsDecoderState)
{
    // The left-arrow sequence leaves escape_seq at 1, and Enter must not reset it. last_endl must
    // remain CR as well, or a following LF would be taken for a second Enter.
    feed("abc def" ESC "[D");
    key('\r');
    EXPECT_EQ(h.le.cmdlen, 0);
    EXPECT_EQ(h.le.cursor, 0);
    for (char c : h.le.cmdline)
        ASSERT_EQ(c, 0);
    EXPECT_EQ(h.le.ring_hist.cur, 0);
    EXPECT_EQ(h.le.last_endl, '\r');
    EXPECT_EQ(h.le.escape_seq, 1);
    EXPECT_EQ(h.executed, std::vector<Tokens>({{"abc", "def"}}));
}

TEST_F(LineEdit, EnterWithoutExecuteCallbackStillPromptsAndStores)
{
    lineedit_set_execute_callback(&h.le, nullptr);
    feed("ab\r");
    EXPECT_EQ(take(), Prints({"a", "b", "\r\n", PROMPT}));
    // A record is a length byte followed by the text: 2, 'a', 'b' fill indexes 0 to 2, so the next
    // record would begin at 3.
    EXPECT_EQ(h.le.ring_hist.ring_buf[0], 2);
    EXPECT_EQ(h.le.ring_hist.end, 3);
}

TEST_F(LineEdit, RejectedLineReportsErrorAndIsStillStored)
{
    // Eight words are one more than the seven tokens allowed. The line is refused with a message,
    // yet the user can fetch it back from history and correct it.
    feed("1 2 3 4 5 6 7 8");
    take();
    key('\r');
    EXPECT_EQ(take(), Prints({"\r\n", "ERROR:too many tokens or invalid quoting",
                              "\r\n", PROMPT}));
    EXPECT_TRUE(h.executed.empty());
    feed(ESC "[A");
    EXPECT_EQ(shown(), "1 2 3 4 5 6 7 8");
}

TEST_F(LineEdit, EnterPassesTokensWithQuotesRemoved)
{
    // Uses both limits in full: seven tokens, two of them quoted. A quote of the other kind inside
    // a quoted token is ordinary text.
    feed("set 'a b' \"c 'd'\" 1 2 3 4\r");
    EXPECT_EQ(h.executed,
              std::vector<Tokens>({{"set", "a b", "c 'd'", "1", "2", "3", "4"}}));
}

TEST_F(LineEdit, EmptyLineAndSpacesOnlyCallNothing)
{
    // Spaces typed on an empty line are dropped, so the second Enter also sees an empty line. A
    // zero length byte at index 0 shows that the ring still has no record.
    feed("\r   \r");
    EXPECT_EQ(take(), Prints({"\r\n", PROMPT, "\r\n", PROMPT}));
    EXPECT_TRUE(h.executed.empty());
    EXPECT_EQ(h.le.ring_hist.ring_buf[0], 0);  // nothing stored
}

TEST_F(LineEdit, KillThenEnterUsesOnlyThePartBeforeTheCursor)
{
    // 'ab'cd alone is invalid (a closing quote followed by a character).
    feed("'ab'cd\r");
    EXPECT_TRUE(h.executed.empty());
    take();

    // Two Ctrl-B move the cursor from 6 to 4, just behind the closing quote, and Ctrl-K cuts off
    // the rest. The line that was invalid before is now a single quoted token.
    feed("'ab'cd\x02\x02\x0b");
    EXPECT_EQ(take().back(), ESC "[K");
    key('\r');
    EXPECT_EQ(h.executed, std::vector<Tokens>({{"ab"}}));
    // The newest record is the killed line, quotes as typed.
    const ring_history_t& r = h.le.ring_hist;
    // The rejected six-character line was stored first, at begin 0, so the next record's length
    // byte is at 0 + 6 + 1 = 7. The ring has not wrapped yet, so the index needs no reduction.
    const int p = r.begin + r.ring_buf[r.begin] + 1;
    ASSERT_EQ(r.ring_buf[p], 4);
    EXPECT_EQ(std::string(r.ring_buf + p + 1, 4), "'ab'");
}

// ---- Typing -------------------------------------------------------------

TEST_F(LineEdit, SpaceOnEmptyLineIsIgnoredAndLaterStoredAsSeparator)
{
    feed("   ");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(h.le.cmdlen, 0);
    feed("a  b");
    EXPECT_EQ(take(), Prints({"a", " ", " ", "b"}));
    EXPECT_EQ(raw(), std::string("a\0\0b", 4));
}

TEST_F(LineEdit, HundredFirstCharacterIsDroppedSilently)
{
    // 99 characters leave room for one more. The space is tried as well as a letter, since it
    // takes up a position like any other character.
    const std::string line = pattern(99, '!');
    feed(line);
    take();
    key('z');
    EXPECT_EQ(take(), Prints({"z"}));  // the 100th still goes in
    key('y');
    key(' ');
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(h.le.cmdlen, 100);
    EXPECT_EQ(raw(), line + "z");
    key(1);  // Ctrl-A: inserting at the start must not fit either
    take();
    key('y');
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(h.le.cursor, 0);
    EXPECT_EQ(raw(), line + "z");
    key('\r');
    EXPECT_EQ(h.executed, std::vector<Tokens>({{line + "z"}}));
}

TEST_F(LineEdit, HighBytesArePrintable)
{
    feed("\x80\xff\xc3");
    EXPECT_EQ(take(), Prints({"\x80", "\xff", "\xc3"}));
    EXPECT_EQ(raw(), "\x80\xff\xc3");
    // Ctrl-A and Ctrl-F put the cursor after the first byte. The insertion then prints the new
    // byte and the two behind it and moves back two columns: the editor counts one column per
    // byte, not per UTF-8 character.
    key(1);
    key(6);
    take();
    key(0xa0);
    EXPECT_EQ(take(), Prints({"\xa0\xff\xc3" ESC "[K" ESC "[2D"}));
    EXPECT_EQ(raw(), "\x80\xa0\xff\xc3");
    key('\r');
    EXPECT_EQ(h.executed, std::vector<Tokens>({{"\x80\xa0\xff\xc3"}}));
}

TEST_F(LineEdit, IgnoredCodesChangeNothing)
{
    feed("ab\x02");
    take();
    // The codes outside 0 to 255 would do something if they were cut to a byte: 0x141 would become
    // 'A' and -255 would become Ctrl-A. The cursor stands at 1, inside the line, so that a stray
    // movement in either direction would show.
    const std::vector<int> ignored = {0,  7,  12, 15, 17, 19, 20, 22, 23, 24, 25,
                                      26, 28, 29, 30, 31, -1, -128, -255, 256, 0x141};
    for (int ch : ignored) {
        SCOPED_TRACE(ch);
        key(ch);
        EXPECT_TRUE(take().empty());
        EXPECT_EQ(raw(), "ab");
        EXPECT_EQ(h.le.cursor, 1);
        EXPECT_EQ(h.le.escape, 0);
    }
}

TEST_F(LineEdit, CtrlCCallsInterruptCallbackOnly)
{
    // The editor itself neither prints nor clears the line on Ctrl-C; any reaction is left to the
    // callback. Without a callback the key has no effect.
    feed("ab\x03");
    EXPECT_EQ(h.sigints, 1);
    EXPECT_EQ(take(), Prints({"a", "b"}));
    EXPECT_EQ(raw(), "ab");
    lineedit_set_sigint_callback(&h.le, nullptr);
    key(3);
    EXPECT_EQ(h.sigints, 1);
    EXPECT_TRUE(take().empty());
}

// ---- Editing keys and escape sequences ---------------------------------

struct EditCase {
    // One editing situation: the bytes that prepare it, the keys under test, and the output,
    // stored line and cursor they must leave.
    const char* name;
    std::string before;  // bytes fed first, output discarded
    std::string keys;    // bytes whose output is checked
    Prints out;
    std::string line;    // raw line afterwards (separators as NUL)
    int cursor;
};

TEST_F(LineEdit, EditingKeys)
{
    // A deletion before the cursor redraws from the new cursor position. For the backspace inside
    // abcdef the cursor goes from 4 to 3, so the output is CR, a move right of 12 + 3 = 15
    // columns, the rest "ef", clear to end of line, and a move back of 2. The last rows pin down
    // that the decoder remembers earlier sequences: after ESC[D a bare ESC D still means left,
    // whereas on a fresh editor it is swallowed.
    const std::vector<EditCase> cases = {
        {"backspace at end", "abc", "\b", {ESC "[D " ESC "[D"}, "ab", 2},
        {"DEL at end", "abc", "\x7f", {ESC "[D " ESC "[D"}, "ab", 2},
        {"backspace inside", "abcdef\x02\x02", "\b",
         {"\r" ESC "[15Cef" ESC "[K" ESC "[2D"}, "abcef", 3},
        {"backspace and DEL at 0", "abc\x01", "\b\x7f", {}, "abc", 0},
        {"Ctrl-U inside", "abcdef\x02\x02\x02", "\x15",
         {"\r" ESC "[12Cdef" ESC "[K" ESC "[3D"}, "def", 0},
        {"Ctrl-U at end", "abc", "\x15", {"\r" ESC "[12C" ESC "[K"}, "", 0},
        {"Ctrl-U at 0 redraws all", "abc\x01", "\x15",
         {"\r" ESC "[12Cabc" ESC "[K" ESC "[3D"}, "abc", 0},
        {"insert inside", "abd\x02", "c", {"cd" ESC "[K" ESC "[1D"}, "abcd", 3},
        {"insert at start", "bc\x01", "a", {"abc" ESC "[K" ESC "[2D"}, "abc", 1},
        {"space inside shown as space", "ab\x02", " ",
         {" b" ESC "[K" ESC "[1D"}, std::string("a\0b", 3), 2},
        {"Ctrl-D inside", "abc\x01\x06", "\x04", {"c" ESC "[K" ESC "[1D"}, "ac", 1},
        {"Ctrl-D at end", "abc", "\x04", {ESC "[K"}, "abc", 3},
        {"Ctrl-D on empty line", "", "\x04", {ESC "[K"}, "", 0},
        {"Ctrl-K inside", "abcdef\x01\x06\x06\x06", "\x0b", {ESC "[K"}, "abc", 3},
        {"Ctrl-R", "a b\x02", "\x12",
         {"\r\n", PROMPT, "a b" ESC "[K" ESC "[1D"}, std::string("a\0b", 3), 2},
        {"Ctrl-A", "abcd", "\x01", {ESC "[4D"}, "abcd", 0},
        {"Ctrl-A at 0", "abcd\x01", "\x01", {}, "abcd", 0},
        {"Ctrl-E", "abcd\x01", "\x05", {ESC "[4C"}, "abcd", 4},
        {"Ctrl-E at end", "abcd", "\x05", {}, "abcd", 4},
        {"Ctrl-B", "ab", "\x02", {ESC "[1D"}, "ab", 1},
        {"Ctrl-F", "ab\x01", "\x06", {ESC "[1C"}, "ab", 1},
        {"right keys at end", "ab", "\x06" ESC "[C", {}, "ab", 2},
        {"left keys at 0", "ab\x01", "\x02" ESC "[D", {}, "ab", 0},
        {"ESC[C", "ab\x01", ESC "[C", {ESC "[1C"}, "ab", 1},
        {"ESC[D", "ab", ESC "[D", {ESC "[1D"}, "ab", 1},
        {"Home ESC[7~", "abc", ESC "[7~", {ESC "[3D"}, "abc", 0},
        {"End ESC[8~", "abc\x01", ESC "[8~", {ESC "[3C"}, "abc", 3},
        {"ESC[1~ inserts ~", "", ESC "[1~", {"~"}, "~", 1},
        {"ESC[3~ inserts ~", "ab", ESC "[3~", {"~"}, "ab~", 3},
        {"ESC O A inserts A", "", ESC "OA", {"A"}, "A", 1},
        {"ESC[7 then other byte consumed", "abc", ESC "[7x", {}, "abc", 3},
        {"'[' restarts a sequence", "abc", ESC "[7[D", {ESC "[1D"}, "abc", 2},
        {"ESC D before any '[' is consumed", "abc", ESC "D", {}, "abc", 3},
        {"ESC D after ESC[D acts as left", "abc" ESC "[D", ESC "D",
         {ESC "[1D"}, "abc", 1},
        {"ESC ~ after ESC[7~ repeats Home", "abc" ESC "[7~\x05", ESC "~",
         {ESC "[3D"}, "abc", 0},
        {"ESC ~ after ESC[8~ repeats End", "abc" ESC "[8~\x01", ESC "~",
         {ESC "[3C"}, "abc", 3},
        {"ESC 7 ~ after ESC[C acts as Home", "abc" ESC "[C", ESC "7~",
         {ESC "[3D"}, "abc", 0},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        feed(c.before);
        take();
        feed(c.keys);
        EXPECT_EQ(take(), c.out);
        EXPECT_EQ(raw(), c.line);
        EXPECT_EQ(h.le.cursor, c.cursor);
        // The byte behind the line must stay NUL after every edit, because tokens are read as C
        // strings that may run to the end of the line.
        EXPECT_EQ(h.le.cmdline[h.le.cmdlen], '\0');
        EXPECT_EQ(h.le.escape, 0);
        EXPECT_TRUE(h.executed.empty());
    }
}

TEST_F(LineEdit, EditingOperationsDirectly)
{
    set_line("abcdef");
    EXPECT_TRUE(take().empty());  // editing operations print nothing

    // The cursor is set by hand to test the operations without key decoding.
    h.le.cursor = 2;
    // Asking for more characters than stand before the cursor removes none of them, not just the
    // two that exist.
    lineedit_backspace(&h.le, 3);  // fewer than 3 characters before the cursor
    EXPECT_EQ(raw(), "abcdef");
    EXPECT_EQ(h.le.cursor, 2);
    lineedit_backspace(&h.le, 2);
    EXPECT_EQ(raw(), "cdef");
    EXPECT_EQ(h.le.cursor, 0);

    h.le.cursor = 4;
    lineedit_delete(&h.le);  // at the end: nothing
    EXPECT_EQ(raw(), "cdef");
    h.le.cursor = 1;
    lineedit_delete(&h.le);
    EXPECT_EQ(raw(), "cef");
    EXPECT_EQ(h.le.cursor, 1);
    EXPECT_EQ(h.le.cmdline[3], '\0');

    // Inserted at cursor 1 of "cef": the space is stored as NUL, the tail moves up by three and
    // the cursor ends at 1 + 3 = 4.
    EXPECT_EQ(lineedit_insert_text(&h.le, "x y", 3), 1);
    EXPECT_EQ(raw(), std::string("cx\0yef", 6));
    EXPECT_EQ(h.le.cursor, 4);
    EXPECT_TRUE(take().empty());
}

TEST_F(LineEdit, InsertTextRespectsCapacity)
{
    // Text goes in completely or not at all: 97 + 4 exceeds the capacity of 100 and changes
    // nothing, while 97 + 3 fills it exactly. Empty text succeeds even on a full line.
    set_line(pattern(97));
    EXPECT_EQ(lineedit_insert_text(&h.le, "wxyz", 4), 0);
    EXPECT_EQ(h.le.cmdlen, 97);
    EXPECT_EQ(lineedit_insert_text(&h.le, "xyz", 3), 1);
    EXPECT_EQ(h.le.cmdlen, 100);
    EXPECT_EQ(lineedit_insert_text(&h.le, "", 0), 1);
    EXPECT_EQ(lineedit_insert_text(&h.le, "q", 1), 0);
    EXPECT_EQ(raw(), pattern(97) + "xyz");
}

// ---- Terminal output ----------------------------------------------------

TEST(LineEditOutput, GenerateMoveCursor)
{
    // Positive offsets move right and negative ones left, with the distance capped at 999. Zero
    // writes an empty string, so a caller can append the result without checking for it.
    const std::vector<std::pair<int, std::string>> cases = {
        {5, ESC "[5C"},       {-12, ESC "[12D"},    {2000, ESC "[999C"},
        {-2000, ESC "[999D"}, {999, ESC "[999C"},   {-1000, ESC "[999D"},
        {1, ESC "[1C"},       {-1, ESC "[1D"},      {10, ESC "[10C"},
        {100, ESC "[100C"},   {-100, ESC "[100D"},  {0, ""},
    };
    for (const auto& [offset, expected] : cases) {
        SCOPED_TRACE(offset);
        char buf[16];
        // The filler shows that the function writes its own terminator. The returned pointer must
        // stand on that NUL, where a caller can go on writing. The longest sequence has 6
        // characters, well within the 16 bytes.
        std::memset(buf, 'x', sizeof buf);
        char* end = generate_move_cursor(buf, offset);
        EXPECT_EQ(std::string(buf), expected);
        EXPECT_EQ(end, buf + expected.size());
        EXPECT_EQ(*end, '\0');
    }
}

TEST_F(LineEdit, MoveCursorAndFixedTexts)
{
    // A move of zero must not cause a print call at all, not even one with empty text.
    terminal_move_cursor(&h.le, 0);
    EXPECT_TRUE(take().empty());
    terminal_move_cursor(&h.le, -3);
    terminal_move_cursor(&h.le, 1500);
    terminal_newline(&h.le);
    terminal_backspace(&h.le);
    print_prompt(&h.le);
    EXPECT_EQ(take(), Prints({ESC "[3D", ESC "[999C", "\r\n", ESC "[D " ESC "[D",
                              PROMPT}));
}

struct RedrawCase {
    // One call of terminal_print_line with the expected split. A final chunk of 0 means that the
    // tail is printed in a call of its own.
    int len;
    int cursor;
    int pos;
    int reset;
    std::vector<int> chunks;  // line characters in each print call
    std::string tail;         // what follows the last characters
};

TEST_F(LineEdit, RedrawChunking)
{
    // A print call holds at most 39 bytes. The tail can need 3 bytes to clear the rest of the line
    // and 6 for the longest cursor move, so it joins the last characters when there are at most 30
    // of them. With 31 it gets its own call even if the cursor needs no move. A reset puts 6 bytes
    // in front at position 0, leaving 39 - 6 = 33 characters for the first chunk.
    const std::vector<RedrawCase> cases = {
        {50, 0, 0, 0, {39, 11}, ESC "[K" ESC "[50D"},
        {70, 70, 0, 0, {39, 31, 0}, ESC "[K"},
        {69, 69, 0, 0, {39, 30}, ESC "[K"},
        {30, 30, 0, 0, {30}, ESC "[K"},
        {31, 31, 0, 0, {31, 0}, ESC "[K"},
        {39, 39, 0, 0, {39, 0}, ESC "[K"},
        {40, 0, 0, 0, {39, 1}, ESC "[K" ESC "[40D"},
        {100, 0, 0, 0, {39, 39, 22}, ESC "[K" ESC "[100D"},
        {100, 0, 0, 1, {33, 39, 28}, ESC "[K" ESC "[100D"},
        {100, 100, 10, 0, {39, 39, 12}, ESC "[K"},
        {5, 5, 5, 0, {0}, ESC "[K"},
    };
    for (const RedrawCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.len << " chars, cursor " << c.cursor
                                        << ", pos " << c.pos << ", reset "
                                        << c.reset);
        SetUp();
        const std::string line = pattern(c.len);
        set_line(line);
        h.le.cursor = c.cursor;
        terminal_print_line(&h.le, c.pos, c.reset);

        Prints expected;
        int at = c.pos;
        for (size_t k = 0; k < c.chunks.size(); ++k) {
            std::string chunk;
            if (k == 0 && c.reset)
                chunk = "\r" ESC "[" + std::to_string(c.pos + 12) + "C";
            chunk += line.substr(at, c.chunks[k]);
            at += c.chunks[k];
            if (k + 1 == c.chunks.size())
                chunk += c.tail;
            expected.push_back(chunk);
        }
        // Checks the table row itself: its chunks must add up to the characters from pos to the
        // end of the line.
        ASSERT_EQ(at, c.len);
        EXPECT_EQ(take(), expected);
    }
}

TEST_F(LineEdit, RedrawNeverPrintsMoreThan39Characters)
{
    const std::string line = pattern(100);
    // The lengths lie around the places where the split changes: 30 characters with the tail, 39
    // in a full chunk, 39 + 30 = 69 and 2 * 39 = 78. The cursor goes in steps of 7 on longer lines
    // to keep the number of combinations down.
    for (int len : {0, 1, 29, 30, 31, 38, 39, 40, 68, 69, 70, 71, 77, 78, 100}) {
        for (int pos = 0; pos <= len; ++pos) {
            for (int cursor = 0; cursor <= len; cursor += (len > 20 ? 7 : 1)) {
                for (int reset = 0; reset <= 1; ++reset) {
                    SetUp();
                    set_line(line.substr(0, len));
                    h.le.cursor = cursor;
                    terminal_print_line(&h.le, pos, reset);
                    // Joins the calls so that the text can be compared regardless of where it was
                    // cut. The size check inside the loop covers the chunks.
                    std::string all;
                    for (const std::string& p : h.out) {
                        ASSERT_LE(p.size(), 39u) << len << " " << pos << " " << cursor;
                        all += p;
                    }
                    std::string expected;
                    if (reset)
                        expected = "\r" ESC "[" + std::to_string(pos + 12) + "C";
                    expected += line.substr(pos, len - pos) + ESC "[K";
                    if (cursor < len)
                        expected += ESC "[" + std::to_string(len - cursor) + "D";
                    ASSERT_EQ(all, expected) << len << " " << pos << " " << cursor;
                }
            }
        }
    }
}

// ---- Tokenizer ----------------------------------------------------------

struct SplitCase {
    std::string line;  // typed form; spaces become separators
    int count;
    Tokens tokens;
};

TEST_F(LineEdit, SplitWholeLine)
{
    // The rows show the rules of split: at most seven tokens, of which at most two are quoted. A
    // quote opens a token just at its first character, so a'b is plain text, and a closing quote
    // must be followed by a separator or the end of the line. A quote of the other kind does not
    // close a token. Breaking a rule gives -1, while a line without words gives 0.
    const std::vector<SplitCase> cases = {
        {"1 2 3 4 5 6 7", 7, {"1", "2", "3", "4", "5", "6", "7"}},
        {"1 2 3 4 5 6 7 8", -1, {}},
        {"1 2 3 4 5 6 '7 8'", 7, {"1", "2", "3", "4", "5", "6", "7 8"}},
        {"1 2 3 4 5 6 7 '8'", -1, {}},
        {"'a b' 'c d' e", 3, {"a b", "c d", "e"}},
        {"\"a b\" \"c d\" e", 3, {"a b", "c d", "e"}},
        {"'a' \"b\"", 2, {"a", "b"}},
        {"'a' 'b' 'c'", -1, {}},
        {"'a' \"b\" 'c'", -1, {}},
        {"'ab'c", -1, {}},
        {"ab '", -1, {}},
        {"'", -1, {}},
        {"'ab", -1, {}},
        {"'ab\"", -1, {}},
        {"'ab\" x", -1, {}},
        {"a'b c", 2, {"a'b", "c"}},
        {"ab\"cd\" e", 2, {"ab\"cd\"", "e"}},
        {"''", 1, {""}},
        {"'' x", 2, {"", "x"}},
        {"\"it's\"", 1, {"it's"}},
        {"'say \"hi\"'", 1, {"say \"hi\""}},
        {"'a  b'", 1, {"a  b"}},
        {"", 0, {}},
        {"   ", 0, {}},
        {"  ab   cd  ", 2, {"ab", "cd"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        set_line(c.line);
        std::array<const char*, LINEEDIT_TOKEN_SLOTS> tkn{};
        const int n = split(&h.le, h.le.cmdlen, tkn.data());
        ASSERT_EQ(n, c.count);
        EXPECT_EQ(tokens_of(n, tkn.data()), c.tokens);
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(tkn[i], h.le.cmdline);  // tokens point into the line
            EXPECT_LE(tkn[i], h.le.cmdline + h.le.cmdlen);
        }
        restore(&h.le);
        // Quotes are back; separators inside quotes became plain spaces.
        std::string after = raw();
        // Split turns the separators inside a quoted token into spaces and restore leaves them so.
        // Both sides are therefore brought to the NUL form before they are compared.
        for (char& ch : after)
            if (ch == ' ')
                ch = '\0';
        EXPECT_EQ(after, nul_spaces(c.line));
    }
}

TEST_F(LineEdit, SplitRecordsQuotesUntilRestore)
{
    // Stored offsets: x at 0, the first quoted token from 2 to 6, the second from 8 to 10, 11
    // bytes in all.
    set_line("x 'a b' \"c\"");
    std::array<const char*, LINEEDIT_TOKEN_SLOTS> tkn{};
    ASSERT_EQ(split(&h.le, h.le.cmdlen, tkn.data()), 3);
    char* l = h.le.cmdline;
    EXPECT_EQ(h.le.quotes[0].begin, l + 2);
    EXPECT_EQ(h.le.quotes[0].end, l + 6);
    EXPECT_EQ(h.le.quotes[1].begin, l + 8);
    EXPECT_EQ(h.le.quotes[1].end, l + 10);
    // Split ends a quoted token by overwriting its closing quote with NUL and leaves the opening
    // quote in place; the token itself starts one byte later. Restore puts the closing quotes back
    // and clears the records, so calling it twice does no harm.
    EXPECT_EQ(raw(), std::string("x\0'a b\0\0\"c\0", 11));
    restore(&h.le);
    EXPECT_EQ(raw(), std::string("x\0'a b'\0\"c\"", 11));
    for (const quoted_token_t& q : h.le.quotes) {
        EXPECT_EQ(q.begin, nullptr);
        EXPECT_EQ(q.end, nullptr);
    }
    restore(&h.le);  // nothing left to restore
    EXPECT_EQ(raw(), std::string("x\0'a b'\0\"c\"", 11));
}

TEST_F(LineEdit, FailedSplitHasRestoredTheQuotes)
{
    // The third quoted token makes split fail after it has already overwritten two closing quotes.
    // It must undo that by itself, since this test does not call restore.
    set_line("'a' 'b' 'c'");
    std::array<const char*, LINEEDIT_TOKEN_SLOTS> tkn{};
    EXPECT_EQ(split(&h.le, h.le.cmdlen, tkn.data()), -1);
    EXPECT_EQ(raw(), nul_spaces("'a' 'b' 'c'"));
    EXPECT_EQ(h.le.quotes[0].end, nullptr);
    EXPECT_EQ(h.le.quotes[1].end, nullptr);
}

TEST_F(LineEdit, SplitStopsAtTheLimit)
{
    struct LimitCase {
        std::string line;
        int limit;
        int count;
        Tokens tokens;
    };
    // The limit decides which characters may start a token, not where a token ends. In "ab cd" the
    // c is at index 3, so limit 3 gives one token, and limit 4 gives two with the second one
    // whole. A closing quote must lie before the limit, but the byte after it is checked even when
    // it is at the limit. The eighth word starts at index 14, so limit 14 passes and 15 fails.
    const std::vector<LimitCase> cases = {
        {"ab cd", 1, 1, {"ab"}},  // a token runs to its NUL
        {"ab cd", 3, 1, {"ab"}},
        {"ab cd", 4, 2, {"ab", "cd"}},
        {"ab cd", 0, 0, {}},
        {"'ab'c", 4, -1, {}},  // the byte after the closing quote is read
        {"'ab' c", 4, 1, {"ab"}},
        {"'ab' c", 3, -1, {}},  // closing quote beyond the limit
        {"x '", 3, -1, {}},
        {"x 'a", 3, -1, {}},  // opening quote as the last character
        {"1 2 3 4 5 6 7 8", 14, 7, {"1", "2", "3", "4", "5", "6", "7"}},
        {"1 2 3 4 5 6 7 8", 15, -1, {}},
        {"ab", 50, 1, {"ab"}},  // never past the end of the line
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << " limit " << c.limit);
        SetUp();
        set_line(c.line);
        std::array<const char*, LINEEDIT_TOKEN_SLOTS> tkn{};
        const int n = split(&h.le, c.limit, tkn.data());
        ASSERT_EQ(n, c.count);
        EXPECT_EQ(tokens_of(n, tkn.data()), c.tokens);
        restore(&h.le);
    }
}

// ---- Completion ---------------------------------------------------------

// Output of a candidate list followed by the redrawn line.
Prints listing(const std::vector<std::string>& names, const std::string& redraw)
{
    // Each name and the space after it are separate print calls. The line is redrawn directly
    // behind the fresh prompt, so the redraw passed in carries no CR and no column move.
    Prints p = {"\r\n"};
    for (const std::string& n : names) {
        p.push_back(n);
        p.push_back(" ");
    }
    p.push_back("\r\n");
    p.push_back(PROMPT);
    p.push_back(redraw);
    return p;
}

TEST(LineEditCompletion, CommonLen)
{
    struct Case {
        std::vector<std::string> texts;
        int len;
    };
    // The common part can be no longer than the shortest text, in whatever order the texts come.
    // An empty list gives 0.
    const std::vector<Case> cases = {
        {{"test", "test_many"}, 4},
        {{"test_many", "test"}, 4},
        {{"abc", "abd", "ab"}, 2},
        {{"abcd", "abx", "abc"}, 2},
        {{"x"}, 1},
        {{"", "abc"}, 0},
        {{"help", "version"}, 0},
        {{"same", "same", "same"}, 4},
        {{}, 0},
    };
    for (const Case& c : cases) {
        // Copied because the array needs pointers to writable characters and the table is const.
        std::vector<std::string> texts = c.texts;
        std::vector<char*> arr;
        for (std::string& t : texts)
            arr.push_back(t.data());
        arr.push_back(nullptr);
        EXPECT_EQ(common_len(arr.data()), c.len);
    }
}

TEST_F(LineEdit, TabAfterTeListsAndCompletesTheCommonPart)
{
    // Both candidates begin with "test", so "st" is added to the typed "te". No space follows,
    // since the word could still become test_many.
    feed("te");
    take();
    key('\t');
    EXPECT_EQ(h.completion_calls, std::vector<Tokens>({{"te"}}));
    EXPECT_EQ(take(), listing({"test", "test_many"}, "test" ESC "[K"));
    EXPECT_EQ(raw(), "test");
    EXPECT_EQ(h.le.cursor, 4);
}

TEST_F(LineEdit, TabAfterMeCompletesTheOnlyCandidate)
{
    // A single candidate is completed without a listing. Its missing part "mtest" and a closing
    // space go in, giving a length of 2 + 5 + 1 = 8.
    feed("me");
    take();
    key('\t');
    EXPECT_EQ(take(), Prints({"mtest " ESC "[K"}));
    EXPECT_EQ(raw(), std::string("memtest\0", 8));
    EXPECT_EQ(h.le.cursor, 8);
    // The space is a separator: the next Tab starts a second word.
    key('\t');
    EXPECT_EQ(h.completion_calls.back(), Tokens({"memtest", ""}));
    EXPECT_TRUE(take().empty());
    key('\r');
    EXPECT_EQ(h.executed, std::vector<Tokens>({{"memtest"}}));
}

TEST_F(LineEdit, TabAfterCompleteWordAddsOnlyTheSpace)
{
    feed("show");
    take();
    key('\t');
    EXPECT_EQ(take(), Prints({" " ESC "[K"}));
    EXPECT_EQ(raw(), std::string("show\0", 5));
}

TEST_F(LineEdit, TabInsideAWordInsertsAtTheCursor)
{
    // The callback gets the whole word "tes" although the cursor is inside it, because a token
    // runs to its NUL. The missing part is counted from the whole word, so the "t" beyond "tes" is
    // inserted at cursor 2 and the line becomes "tets".
    feed("tes\x02");
    take();
    key('\t');
    EXPECT_EQ(h.completion_calls, std::vector<Tokens>({{"tes"}}));
    EXPECT_EQ(take(), listing({"test", "test_many"}, "tets" ESC "[K" ESC "[1D"));
    EXPECT_EQ(raw(), "tets");
    EXPECT_EQ(h.le.cursor, 3);

    SetUp();
    feed("mem\x02\x02");
    take();
    key('\t');
    // The single candidate's missing part and the space go in at the cursor;
    // the redraw starts at the old cursor column.
    EXPECT_EQ(take(), Prints({"test em" ESC "[K" ESC "[2D"}));
    EXPECT_EQ(raw(), std::string("mtest\0em", 8));
    EXPECT_EQ(h.le.cursor, 6);
}

TEST_F(LineEdit, TabOnEmptyLineListsAllCommands)
{
    const std::vector<std::string> all(kShellCommands.begin(), kShellCommands.end());
    // With nothing before the cursor the callback still gets one token, an empty one. All names
    // match it and they have no common start, so they are listed and nothing is inserted.
    key('\t');
    EXPECT_EQ(h.completion_calls, std::vector<Tokens>({{""}}));
    EXPECT_EQ(take(), listing(all, ESC "[K"));
    EXPECT_EQ(h.le.cmdlen, 0);

    SetUp();
    // Moving to the start gives the same empty token, although the line has text behind the
    // cursor.
    feed("abc\x01");
    take();
    key('\t');
    EXPECT_EQ(h.completion_calls, std::vector<Tokens>({{""}}));
    EXPECT_EQ(take(), listing(all, "abc" ESC "[K" ESC "[3D"));
    EXPECT_EQ(raw(), "abc");
    EXPECT_EQ(h.le.cursor, 0);
}

TEST_F(LineEdit, TabTokensBeforeTheCursor)
{
    struct Case {
        const char* name;
        std::string typed;
        Tokens argv;
    };
    // A cursor behind a separator or a closing quote starts a new word, passed as an extra empty
    // token. After seven complete tokens this makes eight arguments, one more than Enter accepts.
    const std::vector<Case> cases = {
        {"after a closing quote", "'ab'", {"ab", ""}},
        {"second word", "test 4", {"test", "4"}},
        {"after a space", "test ", {"test", ""}},
        {"seven tokens and a space", "1 2 3 4 5 6 7 ",
         {"1", "2", "3", "4", "5", "6", "7", ""}},
        {"seven tokens", "1 2 3 4 5 6 7", {"1", "2", "3", "4", "5", "6", "7"}},
        {"quoted with spaces", "x 'a b' y", {"x", "a b", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        feed(c.typed);
        take();
        key('\t');
        EXPECT_EQ(h.completion_calls, std::vector<Tokens>({c.argv}));
        // Each row passes at least two arguments, for which the shell-like callback returns no
        // candidates.
        EXPECT_TRUE(take().empty());  // the shell offers nothing here
        std::string now = shown();
        EXPECT_EQ(now, c.typed);  // quotes put back
    }
}

TEST_F(LineEdit, TabDoesNothingOnInvalidTokens)
{
    for (const char* typed : {"'ab", "x 'a b", "1 2 3 4 5 6 7 8", "'a' 'b' 'c",
                              "'ab'c"}) {
        SCOPED_TRACE(typed);
        SetUp();
        feed(typed);
        // With the cursor at 4 the c lies outside the part being completed, yet the token is still
        // invalid because split looks at the byte after the closing quote.
        if (std::string(typed) == "'ab'c")
            key(2);  // cursor after the closing quote, before c
        take();
        key('\t');
        EXPECT_TRUE(h.completion_calls.empty());
        EXPECT_TRUE(take().empty());
        EXPECT_EQ(shown(), typed);
    }
}

TEST_F(LineEdit, TabWithoutCompletionCallbackDoesNothing)
{
    lineedit_set_complete_callback(&h.le, nullptr);
    feed("te");
    take();
    key('\t');
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(raw(), "te");
}

struct CustomCompletionCase {
    // One Tab press with a fixed candidate list, whatever the typed word is.
    const char* name;
    std::string typed;
    std::vector<std::string> candidates;
    Prints out;
    std::string line;
    int cursor;
};

TEST_F(LineEdit, TabWithOtherCallbacks)
{
    // Completion adds text but never shortens the word: a single candidate shorter than the token
    // inserts neither text nor space, and just the clear-to-end is printed. A space within a
    // candidate is stored as a separator like a typed one. In the last row the space inside the
    // quotes stays a plain space, as split left it.
    const std::vector<CustomCompletionCase> cases = {
        {"null first entry", "ab", {}, {}, "ab", 2},
        {"single candidate shorter than the token", "abc", {"ab"},
         {ESC "[K"}, "abc", 3},
        {"common part shorter than the token", "abc", {"ab", "abd"},
         listing({"ab", "abd"}, "abc" ESC "[K"), "abc", 3},
        {"common part equal to the token", "ab", {"abc", "abd"},
         listing({"abc", "abd"}, "ab" ESC "[K"), "ab", 2},
        {"empty single candidate", "", {""}, {ESC "[K"}, "", 0},
        {"candidate with a space", "a", {"a b"},
         {" b " ESC "[K"}, std::string("a\0b\0", 4), 4},
        {"quoted token before", "'a b' c", {"cat"},
         {"at " ESC "[K"}, std::string("'a b'\0cat\0", 10), 10},
    };
    for (const CustomCompletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        h.shell_completion = false;
        h.custom = c.candidates;
        feed(c.typed);
        take();
        key('\t');
        EXPECT_EQ(h.completion_calls.size(), 1u);
        EXPECT_EQ(take(), c.out);
        EXPECT_EQ(raw(), c.line);
        EXPECT_EQ(h.le.cursor, c.cursor);
    }
}

TEST_F(LineEdit, CompletionObeysLineCapacity)
{
    struct Case {
        int filler;  // characters before " me"
        Prints out;
        std::string tail;  // end of the line afterwards
        int cmdlen;
    };
    // The missing text "mtest" and the closing space are inserted separately, each if it fits. A
    // filler of 96 makes a line of 99, where the five characters do not fit but the space does. A
    // filler of 92 makes 95, which the text fills to 100, leaving no room for the space.
    const std::vector<Case> cases = {
        {97, {ESC "[K"}, "me", 100},                         // neither fits
        {96, {" " ESC "[K"}, std::string("me\0", 3), 100},   // only the space
        {92, {"mtest" ESC "[K"}, "memtest", 100},            // only the text
        {91, {"mtest " ESC "[K"}, std::string("memtest\0", 8), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filler);
        SetUp();
        h.shell_completion = false;  // the filler is a first word
        h.custom = {"memtest"};
        feed(pattern(c.filler) + " me");
        take();
        key('\t');
        EXPECT_EQ(take(), c.out);
        EXPECT_EQ(h.le.cmdlen, c.cmdlen);
        EXPECT_EQ(raw().substr(raw().size() - c.tail.size()), c.tail);
    }
}

// ---- History ------------------------------------------------------------

std::string ring_bytes(const ring_history_t& r, int from, int count)
{
    // The count is explicit because the bytes include NULs. The range must not cross the end of
    // the buffer, so a wrapped record is checked in two calls.
    return std::string(r.ring_buf + from, count);
}

TEST_F(LineEdit, HistoryLayoutAfterOneAndTwo)
{
    feed("one\rtwo\r");
    const ring_history_t& r = h.le.ring_hist;
    // Records follow each other as length byte and text, and a zero length byte at end closes the
    // list. Two records of 4 bytes put it at index 8.
    EXPECT_EQ(ring_bytes(r, 0, 9), std::string("\3one\3two\0", 9));
    EXPECT_EQ(r.begin, 0);
    EXPECT_EQ(r.end, 8);
    EXPECT_EQ(r.cur, 0);
}

struct BrowseStep {
    std::string keys;
    Prints out;
    std::string line;
};

TEST_F(LineEdit, HistoryUpAndDown)
{
    // The arrow sequences and Ctrl-P and Ctrl-N must behave alike.
    for (const auto& [up, down] : {std::pair<std::string, std::string>{ESC "[A", ESC "[B"},
                                   {"\x10", "\x0e"}}) {
        SCOPED_TRACE(up);
        SetUp();
        feed("one\rtwo\r");
        take();
        const Prints empty = {"\r" ESC "[12C" ESC "[K"};
        // Up on the oldest line does nothing and prints nothing, whereas Down past the newest
        // empties the line and redraws it each time it is pressed.
        for (const BrowseStep& s : std::vector<BrowseStep>{
                 {up, {"\r" ESC "[12Ctwo" ESC "[K"}, "two"},
                 {up, {"\r" ESC "[12Cone" ESC "[K"}, "one"},
                 {up, {}, "one"},
                 {down, {"\r" ESC "[12Ctwo" ESC "[K"}, "two"},
                 {down, empty, ""},
                 {down, empty, ""},
                 {up, {"\r" ESC "[12Ctwo" ESC "[K"}, "two"},
             }) {
            feed(s.keys);
            EXPECT_EQ(take(), s.out);
            EXPECT_EQ(raw(), s.line);
            EXPECT_EQ(h.le.cursor, h.le.cmdlen);
        }
    }
}

TEST_F(LineEdit, HistoryOnEmptyRingAndTypedLines)
{
    // On an empty ring Up leaves the line and its cursor alone, unlike Down, which clears the
    // line.
    feed("abc\x02");
    take();
    feed(ESC "[A");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(raw(), "abc");
    EXPECT_EQ(h.le.cursor, 2);
    EXPECT_EQ(h.le.ring_hist.cur, 0);
    feed(ESC "[B");  // down when not browsing discards the typed line
    EXPECT_EQ(take(), Prints({"\r" ESC "[12C" ESC "[K"}));
    EXPECT_EQ(h.le.cmdlen, 0);
    EXPECT_EQ(h.le.cursor, 0);

    // The line being edited when browsing starts is not kept.
    feed("one\rxyz" ESC "[A");
    EXPECT_EQ(raw(), "one");
    feed(ESC "[B");
    EXPECT_EQ(h.le.cmdlen, 0);
}

TEST_F(LineEdit, HistoryThreeFullLinesWrap)
{
    const std::string l1 = pattern(100, 'A');
    const std::string l2 = pattern(100, 'a');
    const std::string l3 = pattern(100, '0');
    // Each record takes 101 bytes. After two, end is 202 and 54 bytes are free, too few for the
    // third, so the first is erased and begin moves to 101. The third has its length byte at 202,
    // 53 characters up to index 255 and the other 47 from index 0, which leaves end at 47.
    feed(l1 + "\r" + l2 + "\r" + l3 + "\r");
    const ring_history_t& r = h.le.ring_hist;
    EXPECT_EQ(r.begin, 101);
    EXPECT_EQ(r.end, 47);
    EXPECT_EQ(static_cast<unsigned char>(r.ring_buf[101]), 100);
    EXPECT_EQ(ring_bytes(r, 102, 100), l2);
    EXPECT_EQ(static_cast<unsigned char>(r.ring_buf[202]), 100);
    EXPECT_EQ(ring_bytes(r, 203, 53), l3.substr(0, 53));
    EXPECT_EQ(ring_bytes(r, 0, 47), l3.substr(53));
    EXPECT_EQ(r.ring_buf[47], 0);
    take();

    feed(ESC "[A");
    EXPECT_EQ(raw(), l3);
    EXPECT_EQ(h.le.cursor, 100);
    // A recalled line of 100 characters needs several print calls, so they are joined before the
    // comparison.
    std::string all;
    for (const std::string& p : take())
        all += p;
    EXPECT_EQ(all, "\r" ESC "[12C" + l3 + ESC "[K");
    feed(ESC "[A");
    EXPECT_EQ(raw(), l2);
    take();
    feed(ESC "[A");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(raw(), l2);
    feed(ESC "[B");
    EXPECT_EQ(raw(), l3);
}

TEST_F(LineEdit, HistorySixtyShortLinesKeepNewest36)
{
    // Adding 100 keeps the number at three digits, so all lines have the same length and the
    // capacity is easy to compute.
    auto line_no = [](int i) {
        std::string s = "n";  // 6 characters: n100_z ...
        s += std::to_string(100 + i);
        s += "_z";
        return s;
    };
    for (int i = 0; i < 60; ++i)
        feed(line_no(i) + "\r");
    take();
    for (int i = 59; i >= 24; --i) {
        feed(ESC "[A");
        ASSERT_EQ(raw(), line_no(i));
        ASSERT_EQ(take().size(), 1u);
    }
    feed(ESC "[A");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(raw(), line_no(24));
    const ring_history_t& r = h.le.ring_hist;
    // Adding 256 before the remainder keeps the used size positive when end has wrapped to below
    // begin.
    EXPECT_EQ((r.end - r.begin + 256) % 256, 36 * 7);
}

TEST_F(LineEdit, HistoryKeepsSpacesAndTokens)
{
    // A recalled line must split exactly as it did when typed, so its quotes and separators have
    // to come back unchanged.
    feed("set a 'b c'\r");
    take();
    feed(ESC "[A");
    EXPECT_EQ(take(), Prints({"\r" ESC "[12Cset a 'b c'" ESC "[K"}));
    EXPECT_EQ(raw(), nul_spaces("set a 'b c'"));
    key('\r');
    EXPECT_EQ(h.executed, std::vector<Tokens>({{"set", "a", "b c"}, {"set", "a", "b c"}}));
}

TEST_F(LineEdit, EnterResetsBrowsingAndStoresRecalledLines)
{
    feed("one\rtwo\r" ESC "[A" ESC "[A");
    EXPECT_EQ(raw(), "one");
    // Ctrl-U empties the recalled line. If the empty Enter did not end browsing, the next Up would
    // go on from "one" and find nothing older.
    feed("\x15\r" ESC "[A");  // an empty Enter stores nothing but resets
    EXPECT_EQ(raw(), "two");

    // An edited recalled line is a new record; the old one stays.
    feed("!\r" ESC "[A");
    EXPECT_EQ(raw(), "two!");
    feed(ESC "[A");
    EXPECT_EQ(raw(), "two");
    feed(ESC "[A");
    EXPECT_EQ(raw(), "one");

    // Duplicates are stored again.
    feed("\r" ESC "[A" ESC "[A");
    EXPECT_EQ(raw(), "two!");
}

TEST(LineEditHistory, SpaceForNew)
{
    ring_history_t r{};
    // A record needs its length byte, its text and the terminator, so a text fits when its length
    // plus 2 is at most the free space. An empty ring of 256 bytes takes 254 characters.
    EXPECT_TRUE(hist_is_space_for_new(&r, 254));
    const std::string l100 = pattern(100);
    hist_save_line(&r, l100.data(), 100);  // begin 0, end 101: 155 free
    EXPECT_TRUE(hist_is_space_for_new(&r, 153));
    EXPECT_FALSE(hist_is_space_for_new(&r, 154));
    hist_save_line(&r, l100.data(), 100);
    hist_save_line(&r, l100.data(), 100);  // begin 101, end 47: 54 free
    ASSERT_EQ(r.begin, 101);
    ASSERT_EQ(r.end, 47);
    EXPECT_TRUE(hist_is_space_for_new(&r, 52));
    EXPECT_FALSE(hist_is_space_for_new(&r, 53));
    hist_erase_older(&r);
    EXPECT_EQ(r.begin, 202);
    // begin now equals end, and this is how the ring represents an empty list; the space left
    // behind by erased records needs no clearing.
    hist_erase_older(&r);
    EXPECT_EQ(r.begin, 47);  // 202 + 101 reduced by 256
    EXPECT_TRUE(hist_is_space_for_new(&r, 254));  // empty again
}

TEST(LineEditHistory, RecordEndingAtTheLastByte)
{
    ring_history_t r{};
    const std::string a = pattern(199);
    const std::string b = pattern(55, 'a');
    // The record fills indexes 0 to 199, leaving 56 bytes free.
    hist_save_line(&r, a.data(), 199);
    EXPECT_EQ(r.end, 200);
    hist_save_line(&r, b.data(), 55);  // needs 57 of the 56 free: drops a
    EXPECT_EQ(r.begin, 200);
    EXPECT_EQ(r.end, 0);
    // The text occupies 201 to 255 and end wraps to 0, so the terminator goes to the first byte of
    // the buffer.
    EXPECT_EQ(ring_bytes(r, 201, 55), b);
    EXPECT_EQ(r.ring_buf[0], 0);
    char line[256];
    // Direction 0 steps to an older record and 1 to a newer one. The result is the length of the
    // text, or -1 when there is nothing older.
    EXPECT_EQ(hist_restore_line(&r, line, 0), 55);
    EXPECT_EQ(std::string(line, 55), b);
    EXPECT_EQ(hist_restore_line(&r, line, 0), -1);
}

TEST(LineEditHistory, LengthByteAtTheLastIndex)
{
    ring_history_t r{};
    const std::string big = pattern(254);
    // 254 characters are the most that fit, and they use all 256 bytes together with the length
    // byte and terminator. Saving "abc" must drop this record, and the new one then has its length
    // byte at 255 and its text from index 0.
    hist_save_line(&r, big.data(), 254);
    EXPECT_EQ(r.end, 255);
    hist_save_line(&r, "abc", 3);
    EXPECT_EQ(r.begin, 255);
    EXPECT_EQ(r.end, 3);
    EXPECT_EQ(static_cast<unsigned char>(r.ring_buf[255]), 3);
    EXPECT_EQ(ring_bytes(r, 0, 4), std::string("abc\0", 4));
    char line[256] = {};
    EXPECT_EQ(hist_restore_line(&r, line, 0), 3);
    EXPECT_EQ(std::string(line, 3), "abc");
}

TEST(LineEditHistory, InvalidLengthsAreNotStored)
{
    ring_history_t r{};
    hist_save_line(&r, "one", 3);
    // The whole ring is compared, so a refused line must not have erased older records either. 255
    // characters would need 257 bytes, and a length of 0 would look like the terminator.
    const ring_history_t before = r;
    const std::string big = pattern(255);
    hist_save_line(&r, big.data(), 255);
    hist_save_line(&r, "", 0);
    hist_save_line(&r, "x", -1);
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
}

TEST(LineEditHistory, SavingEndsBrowsing)
{
    ring_history_t r{};
    hist_save_line(&r, "one", 3);
    hist_save_line(&r, "two", 3);
    char line[256];
    ASSERT_EQ(hist_restore_line(&r, line, 0), 3);
    ASSERT_EQ(hist_restore_line(&r, line, 0), 3);
    // cur counts the steps back from the newest record, with 0 meaning that no record is selected.
    EXPECT_EQ(r.cur, 2);
    hist_save_line(&r, "three", 5);
    EXPECT_EQ(r.cur, 0);
    ASSERT_EQ(hist_restore_line(&r, line, 0), 5);
    EXPECT_EQ(std::string(line, 5), "three");
}

TEST(LineEditHistory, DownWhenNotBrowsingLeavesBufferAlone)
{
    ring_history_t r{};
    hist_save_line(&r, "one", 3);
    // The 0 returned here means an empty line. The caller has to clear its own text, because the
    // buffer is not written.
    char line[8] = "xxxxxxx";
    EXPECT_EQ(hist_restore_line(&r, line, 1), 0);
    EXPECT_EQ(std::string(line), "xxxxxxx");
    EXPECT_EQ(r.cur, 0);
}

TEST_F(LineEdit, OverlongRecordIsCutToTheLine)
{
    const std::string big = pattern(200);
    // Saved directly, because a line typed into the editor cannot exceed 100 characters. The
    // recall must cut the record to fit the command line and still end it with NUL.
    hist_save_line(&h.le.ring_hist, big.data(), 200);
    feed(ESC "[A");
    EXPECT_EQ(h.le.cmdlen, 100);
    EXPECT_EQ(raw(), big.substr(0, 100));
    EXPECT_EQ(h.le.cmdline[100], '\0');
}

// Saves many lines of random length and content and compares the ring with
// a plain list that drops its oldest entries while the free bytes are fewer
// than the new record's length byte, bytes and terminator.
TEST(LineEditHistory, MatchesListModel)
{
    ring_history_t r{};
    std::deque<std::string> model;
    std::uint32_t seed = 12345;
    // A small generator with a fixed start value, so a failing round can be repeated. The upper
    // bits are used because the lowest bits of such a generator repeat after short periods.
    auto rnd = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        // Every fiftieth line has the greatest length, 254, which forces all older records out.
        // The others have 1 to 100 bytes.
        const int len = round % 50 == 49 ? 254 : 1 + static_cast<int>(rnd(100));
        std::string line;
        for (int i = 0; i < len; ++i)
            line += static_cast<char>(rnd(256));
        hist_save_line(&r, line.data(), len);

        int used = 0;
        for (const std::string& m : model)
            used += static_cast<int>(m.size()) + 1;
        // The loop cannot empty the list and then ask for its front: with nothing used 256 bytes
        // are free, and the longest line needs exactly 254 + 2.
        while (256 - used < len + 2) {
            used -= static_cast<int>(model.front().size()) + 1;
            model.pop_front();
        }
        model.push_back(line);

        char buf[256];
        // Walks up from the newest record to the oldest, then tries one step more, which must fail
        // without losing the place.
        for (auto it = model.rbegin(); it != model.rend(); ++it) {
            const int n = hist_restore_line(&r, buf, 0);
            ASSERT_EQ(n, static_cast<int>(it->size()));
            ASSERT_EQ(std::string(buf, n), *it);
        }
        ASSERT_EQ(hist_restore_line(&r, buf, 0), -1);
        // Walks back down from the second oldest record to the newest. With three entries k is 1
        // and then 0 inside the loop, giving the indexes 1 and 2; with a single entry the loop
        // does not run.
        for (size_t k = model.size() - 1; k-- > 0;) {
            const int n = hist_restore_line(&r, buf, 1);
            ASSERT_EQ(std::string(buf, n), model[model.size() - 1 - k]);
        }
        ASSERT_EQ(hist_restore_line(&r, buf, 1), 0);  // past the newest
        // Browsing has ended, so the next round starts from the newest record again. The
        // terminator is checked each round because records of random length put end at many
        // different places.
        ASSERT_EQ(r.cur, 0);
        ASSERT_EQ(r.ring_buf[r.end], 0);
    }
}

}  // namespace
