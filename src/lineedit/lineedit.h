// Line editor of the tarnwheel shell.
//
// Turns the raw byte stream of a VT100-style terminal into command lines:
// in-place editing of one line of at most 100 characters, echo and redraw
// with VT100 cursor sequences, tokenizing with single and double quotes,
// Tab completion through a host callback, and a 256-byte history ring
// browsed with the up and down keys.
//
// The editor never touches the terminal. Input arrives one byte per call of
// lineedit_insert_char(); every output byte leaves through the print
// callback. All state lives in the caller-owned lineedit_t record; nothing
// is allocated.
#ifndef TARNWHEEL_LINEEDIT_LINEEDIT_H
#define TARNWHEEL_LINEEDIT_LINEEDIT_H

// Longest line the editor holds; cmdline has one more byte for the NUL.
constexpr int LINEEDIT_LINE_MAX = 100;
// Most tokens a line may have; the eighth makes it invalid.
constexpr int LINEEDIT_TOKEN_MAX = 7;
// Slots of a token array: completion may add an empty token after seven.
constexpr int LINEEDIT_TOKEN_SLOTS = 8;
// Most quoted tokens a line may have; the third makes it invalid.
constexpr int LINEEDIT_QUOTED_MAX = 2;
// Screen columns taken by the prompt: character i of the line stands in
// column LINEEDIT_PROMPT_WIDTH + i.
constexpr int LINEEDIT_PROMPT_WIDTH = 12;
// Size of the history ring in bytes.
constexpr int RING_HISTORY_SIZE = 256;

// The default prompt: green "tarnwheel >", attributes reset, a space.
// 21 bytes, 12 visible columns.
inline constexpr char prompt_default[] = "\033[32mtarnwheel >\033[0m ";

struct lineedit;
typedef struct lineedit lineedit_t;

// Writes a NUL-terminated text to the terminal. Must be set.
using lineedit_print_fn = void (*)(lineedit_t* pThis, const char* text);
// Called on Enter with the 1-7 tokens of the line; the result is not used.
using lineedit_execute_fn = int (*)(lineedit_t* pThis, int argc,
                                    const char* const* argv);
// Called on Tab with the tokens before the cursor (argc 1-8). Returns a
// null-terminated array of candidates, each beginning with argv[argc - 1];
// a null first entry means no candidates. The array and its texts must stay
// valid until the Tab handling returns; the editor does not change them.
using lineedit_complete_fn = char** (*)(lineedit_t* pThis, int argc,
                                        const char* const* argv);
// Called on Ctrl-C.
using lineedit_sigint_fn = void (*)(lineedit_t* pThis);

// History ring: length-prefixed records back to back from begin, each a
// length byte L (1-254) followed by L bytes of the line, wrapping from
// index 255 to 0; the chain ends at the length byte 0 at end.
typedef struct ring_history {
    char ring_buf[RING_HISTORY_SIZE];  // all bytes taken as unsigned
    int begin;  // length byte of the oldest record
    int end;    // byte after the newest record, always 0
    int cur;    // 0: line not from history; k >= 1: k-th newest record
} ring_history_t;

// Position of one quoted token in cmdline; both null when free.
typedef struct quoted_token {
    char* begin;  // the opening quote character
    char* end;    // the closing quote, NUL while the tokens are in use
} quoted_token_t;

// The whole state of one line editor.
struct lineedit {
    // Escape decoder state: 0 until the first '[', then 1 after '[',
    // 2 after "[7", 3 after "[8". Never reset by a finished sequence.
    unsigned char escape_seq;
    // 1 while an escape sequence is being received (after ESC).
    unsigned char escape;
    // CR or LF that caused the latest Enter while no other byte came since;
    // joins CR LF and LF CR into one Enter.
    unsigned char last_endl;
    ring_history_t ring_hist;
    const char* prompt_str;
    // The line: words separated by NUL (a typed space is stored as NUL),
    // cmdline[cmdlen] is NUL; bytes after it carry no meaning.
    char cmdline[LINEEDIT_LINE_MAX + 1];
    int cmdlen;  // 0-100
    int cursor;  // 0-cmdlen: where the next character is inserted
    quoted_token_t quotes[LINEEDIT_QUOTED_MAX];
    lineedit_execute_fn execute;         // may be null
    lineedit_complete_fn get_completion; // may be null
    lineedit_print_fn print;             // must be set
    lineedit_sigint_fn sigint;           // may be null
    void* userdata;  // free for the host; cleared by lineedit_init only
};

// ---- Public operations --------------------------------------------------

// Clears the whole record, stores the print callback, selects the default
// prompt and prints it.
void lineedit_init(lineedit_t* pThis, lineedit_print_fn print);
void lineedit_set_execute_callback(lineedit_t* pThis,
                                   lineedit_execute_fn execute);
void lineedit_set_complete_callback(lineedit_t* pThis,
                                    lineedit_complete_fn get_completion);
void lineedit_set_sigint_callback(lineedit_t* pThis,
                                  lineedit_sigint_fn sigintf);
// Handles one input byte completely: editing, echo, redraw, callbacks.
void lineedit_insert_char(lineedit_t* pThis, int ch);
// Draws the prompt and the line again on a new screen line, the cursor where
// it was (Ctrl-R; also when the screen may have been changed behind the
// editor's back).
void lineedit_redraw(lineedit_t* pThis);

// ---- Internal operations ------------------------------------------------
// Exposed for the unit tests; the host uses only the public ones above.

// Editing of the line buffer; none of them prints.
// Inserts len bytes at the cursor (spaces stored as NUL); 1 if inserted,
// 0 if the line had no room (then nothing changes).
int lineedit_insert_text(lineedit_t* pThis, const char* text, int len);
// Removes the len characters before the cursor, if there are that many.
void lineedit_backspace(lineedit_t* pThis, int len);
// Removes the character at the cursor, if any.
void lineedit_delete(lineedit_t* pThis);

// Escape decoder: 1 when the sequence is finished, 0 if more bytes follow.
int escape_process(lineedit_t* pThis, char ch);
// Enter: newline, history, tokenize, execute, prompt, clear the line.
void new_line_handler(lineedit_t* pThis);

// Terminal output, all through the print callback.
// Redraws from character pos to the end and leaves the terminal cursor at
// cursor; with reset the redraw starts with a carriage return and a move to
// the column of pos.
void terminal_print_line(lineedit_t* pThis, int pos, int reset);
// Moves the terminal cursor offset columns right (positive) or left.
void terminal_move_cursor(lineedit_t* pThis, int offset);
// Writes ESC[nC or ESC[nD (n clamped to 999), or nothing for 0, into str;
// returns the position of the NUL written. str needs 7 bytes.
char* generate_move_cursor(char* str, int offset);
void terminal_newline(lineedit_t* pThis);
void terminal_backspace(lineedit_t* pThis);
void print_prompt(lineedit_t* pThis);

// Tokenizer and completion.
// Splits the first limit characters of cmdline into tokens; tkn_arr needs
// LINEEDIT_TOKEN_SLOTS slots. Returns the token count (0-7) or -1 for too
// many tokens or bad quoting. Closing quotes stay NUL until restore().
int split(lineedit_t* pThis, int limit, const char** tkn_arr);
// Puts back the closing quotes that split() replaced by NUL.
void restore(lineedit_t* pThis);
// The whole Tab action, output included.
void lineedit_tab_complete(lineedit_t* pThis);
// Length of the longest prefix shared by all texts of the null-terminated
// array arr.
int common_len(char* const* arr);

// History ring.
// Stores len bytes of line as the newest record, dropping the oldest ones
// as needed. Lengths outside 1-254 are not stored.
void hist_save_line(ring_history_t* pThis, const char* line, int len);
// Non-zero when a record of len bytes fits without dropping anything.
int hist_is_space_for_new(ring_history_t* pThis, int len);
// Drops the oldest record.
void hist_erase_older(ring_history_t* pThis);
// Copies the next older (dir 0) or newer (dir 1) record to line and returns
// its length, or -1 when nothing changed. line needs room for 254 bytes.
int hist_restore_line(ring_history_t* pThis, char* line, int dir);
// Replaces the line being edited by the next older (dir 0) or newer (dir 1)
// record and redraws it.
void hist_search(lineedit_t* pThis, int dir);

#endif  // TARNWHEEL_LINEEDIT_LINEEDIT_H
