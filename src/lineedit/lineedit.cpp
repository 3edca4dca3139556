// Line editor of the tarnwheel shell: key dispatch, escape decoding,
// editing, VT100 output, tokenizer, completion and the history ring.
//
// All character data are handled as unsigned 8-bit values; wherever a byte
// of a char array is examined as a number it is read through
// unsigned char, so the editor behaves the same whether plain char is signed
// (x86-64) or unsigned (ppc64le).
#include "lineedit/lineedit.h"

#include <array>
#include <cstring>

namespace {

constexpr char KEY_CTRL_A = 1;
constexpr char KEY_CTRL_B = 2;
constexpr char KEY_CTRL_C = 3;
constexpr char KEY_CTRL_D = 4;
constexpr char KEY_CTRL_E = 5;
constexpr char KEY_CTRL_F = 6;
constexpr char KEY_BS = 8;
constexpr char KEY_TAB = 9;
constexpr char KEY_LF = 10;
constexpr char KEY_CTRL_K = 11;
constexpr char KEY_CR = 13;
constexpr char KEY_CTRL_N = 14;
constexpr char KEY_CTRL_P = 16;
constexpr char KEY_CTRL_R = 18;
constexpr char KEY_CTRL_U = 21;
constexpr char KEY_ESC = 27;
constexpr char KEY_SPACE = 32;
constexpr char KEY_DEL = 127;

// Redraw buffer: every print of a redraw carries at most 39 characters.
constexpr int PRINT_LINE_BUF = 40;
constexpr int PRINT_LINE_CHUNK = PRINT_LINE_BUF - 1;
// After the last character at most this many may stay pending, so that
// ESC[K (3) and the longest move back, ESC[100D (6), still fit.
constexpr int PRINT_LINE_TAIL = 30;
// Cursor-sequence buffer.
constexpr int MOVE_CURSOR_BUF = 16;
constexpr int MOVE_CURSOR_MAX = 999;

constexpr char ERASE_TO_EOL[] = "\033[K";
constexpr char SPLIT_ERROR[] = "ERROR:too many tokens or invalid quoting";
// The empty token that completion adds when the cursor starts a new word.
constexpr char EMPTY_TOKEN[] = "";

constexpr bool is_quote(char c) { return c == '\'' || c == '"'; }

// Byte i of the history ring as an unsigned value (length bytes go to 254).
int ring_byte(const ring_history_t* pThis, int i)
{
    return static_cast<unsigned char>(pThis->ring_buf[i]);
}

// Index arithmetic of the ring is modulo 256; every sum used here stays
// below 512, so one subtraction brings it back into range.
constexpr int ring_wrap(int i)
{
    return i >= RING_HISTORY_SIZE ? i - RING_HISTORY_SIZE : i;
}

// Length byte of the record after the one at p.
int ring_next_record(const ring_history_t* pThis, int p)
{
    return ring_wrap(p + ring_byte(pThis, p) + 1);
}

// Number of records in the chain from begin. The walk is bounded by the
// ring size, so even a damaged ring cannot keep it going for ever.
int ring_count(const ring_history_t* pThis)
{
    int cnt = 0;
    int p = pThis->begin;
    while (ring_byte(pThis, p) != 0 && cnt < RING_HISTORY_SIZE) {
        p = ring_next_record(pThis, p);
        ++cnt;
    }
    return cnt;
}

// Length byte of record number index (0 the oldest), or -1 when the chain
// ends before it. Index cnt is the terminating 0 at end.
int ring_find_record(const ring_history_t* pThis, int index)
{
    if (index < 0)
        return -1;
    int p = pThis->begin;
    for (int k = 0; k < index; ++k) {
        if (ring_byte(pThis, p) == 0)
            return -1;
        p = ring_next_record(pThis, p);
    }
    return p;
}

// Copies the record whose length byte is at p to line; returns its length.
// A record that wraps is taken in two pieces: up to index 255, then from 0.
int ring_copy_record(const ring_history_t* pThis, int p, char* line)
{
    const int len = ring_byte(pThis, p);
    const int first = p + 1;  // may be 256 when the length byte is at 255
    const int head = len < RING_HISTORY_SIZE - first ? len
                                                     : RING_HISTORY_SIZE - first;
    if (head > 0)
        std::memcpy(line, pThis->ring_buf + first, head);
    if (len > head)
        std::memcpy(line + head, pThis->ring_buf, len - head);
    return len;
}

// Prints a one-character text.
void print_char(lineedit_t* pThis, char c)
{
    const char text[2] = {c, '\0'};
    pThis->print(pThis, text);
}

void move_home(lineedit_t* pThis)
{
    terminal_move_cursor(pThis, -pThis->cursor);
    pThis->cursor = 0;
}

void move_end(lineedit_t* pThis)
{
    terminal_move_cursor(pThis, pThis->cmdlen - pThis->cursor);
    pThis->cursor = pThis->cmdlen;
}

void move_left(lineedit_t* pThis)
{
    if (pThis->cursor > 0) {
        terminal_move_cursor(pThis, -1);
        --pThis->cursor;
    }
}

void move_right(lineedit_t* pThis)
{
    if (pThis->cursor < pThis->cmdlen) {
        terminal_move_cursor(pThis, 1);
        ++pThis->cursor;
    }
}

// Inserts one printable character at the cursor and shows it: at the end of
// the line the character alone, inside the line a redraw from it.
void insert_printable(lineedit_t* pThis, char c)
{
    if (!lineedit_insert_text(pThis, &c, 1))
        return;  // the line is full: dropped without echo
    if (pThis->cursor == pThis->cmdlen)
        print_char(pThis, c);  // a space is echoed as a space
    else
        terminal_print_line(pThis, pThis->cursor - 1, 0);
}

// split() gives up: put the closing quotes back and report an invalid line.
int split_fail(lineedit_t* pThis)
{
    restore(pThis);
    return -1;
}

}  // namespace

// ---- Terminal output ----------------------------------------------------

void terminal_newline(lineedit_t* pThis)
{
    pThis->print(pThis, "\r\n");
}

void print_prompt(lineedit_t* pThis)
{
    pThis->print(pThis, pThis->prompt_str);
}

void terminal_backspace(lineedit_t* pThis)
{
    // Left, blank out the last character, left again.
    pThis->print(pThis, "\033[D \033[D");
}

char* generate_move_cursor(char* str, int offset)
{
    if (offset > MOVE_CURSOR_MAX)
        offset = MOVE_CURSOR_MAX;
    if (offset < -MOVE_CURSOR_MAX)
        offset = -MOVE_CURSOR_MAX;
    if (offset == 0) {
        *str = '\0';
        return str;
    }
    const char letter = offset > 0 ? 'C' : 'D';
    int n = offset > 0 ? offset : -offset;

    // Decimal digits of n, most significant first, without leading zeros.
    std::array<char, 3> digits{};
    int count = 0;
    while (n > 0) {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    *str++ = '\033';
    *str++ = '[';
    while (count > 0)
        *str++ = digits[--count];
    *str++ = letter;
    *str = '\0';
    return str;
}

void terminal_move_cursor(lineedit_t* pThis, int offset)
{
    if (offset == 0)
        return;
    char str[MOVE_CURSOR_BUF];
    generate_move_cursor(str, offset);
    pThis->print(pThis, str);
}

void terminal_print_line(lineedit_t* pThis, int pos, int reset)
{
    // A position outside the line would read outside cmdline.
    if (pos < 0)
        pos = 0;
    if (pos > pThis->cmdlen)
        pos = pThis->cmdlen;

    char buf[PRINT_LINE_BUF];
    int n = 0;
    if (reset) {
        // Carriage return, then right to the column of character pos.
        buf[0] = '\r';
        n = static_cast<int>(
            generate_move_cursor(buf + 1, pos + LINEEDIT_PROMPT_WIDTH) - buf);
    }

    for (int i = pos; i < pThis->cmdlen; ++i) {
        const char c = pThis->cmdline[i];
        buf[n++] = c == '\0' ? ' ' : c;  // separators are shown as spaces
        if (n == PRINT_LINE_CHUNK) {
            buf[n] = '\0';
            pThis->print(pThis, buf);
            n = 0;
        }
    }
    if (n > PRINT_LINE_TAIL) {
        buf[n] = '\0';
        pThis->print(pThis, buf);
        n = 0;
    }

    std::memcpy(buf + n, ERASE_TO_EOL, sizeof ERASE_TO_EOL);
    n += static_cast<int>(sizeof ERASE_TO_EOL) - 1;
    generate_move_cursor(buf + n, pThis->cursor - pThis->cmdlen);
    pThis->print(pThis, buf);
}

// ---- Editing ------------------------------------------------------------

int lineedit_insert_text(lineedit_t* pThis, const char* text, int len)
{
    if (len < 0 || pThis->cmdlen + len > LINEEDIT_LINE_MAX)
        return 0;
    char* at = pThis->cmdline + pThis->cursor;
    std::memmove(at + len, at, pThis->cmdlen - pThis->cursor);
    for (int i = 0; i < len; ++i)
        at[i] = text[i] == ' ' ? '\0' : text[i];  // a space is a separator
    pThis->cursor += len;
    pThis->cmdlen += len;
    pThis->cmdline[pThis->cmdlen] = '\0';
    return 1;
}

void lineedit_backspace(lineedit_t* pThis, int len)
{
    if (len <= 0 || pThis->cursor < len)
        return;
    char* at = pThis->cmdline + pThis->cursor;
    // The rest of the line with its NUL moves left by len.
    std::memmove(at - len, at, pThis->cmdlen - pThis->cursor + 1);
    pThis->cursor -= len;
    pThis->cmdlen -= len;
}

void lineedit_delete(lineedit_t* pThis)
{
    if (pThis->cursor >= pThis->cmdlen)
        return;
    char* at = pThis->cmdline + pThis->cursor;
    // The characters after the cursor with the NUL move left by one.
    std::memmove(at, at + 1, pThis->cmdlen - pThis->cursor);
    --pThis->cmdlen;
}

// ---- Input --------------------------------------------------------------

int escape_process(lineedit_t* pThis, char ch)
{
    // '[' (re)starts a sequence in every state. The state is kept when a
    // sequence ends and is not reset by ESC, so a later ESC directly
    // followed by a final byte acts in the state the last sequence left.
    if (ch == '[') {
        pThis->escape_seq = 1;
        return 0;
    }
    switch (pThis->escape_seq) {
    case 1:
        switch (ch) {
        case 'A':
            hist_search(pThis, 0);
            return 1;
        case 'B':
            hist_search(pThis, 1);
            return 1;
        case 'C':
            move_right(pThis);
            return 1;
        case 'D':
            move_left(pThis);
            return 1;
        case '7':
            pThis->escape_seq = 2;
            return 0;
        case '8':
            pThis->escape_seq = 3;
            return 0;
        default:
            return 1;  // unrecognised: the byte is consumed with it
        }
    case 2:
        if (ch == '~')
            move_home(pThis);
        return 1;
    case 3:
        if (ch == '~')
            move_end(pThis);
        return 1;
    default:
        return 1;
    }
}

void new_line_handler(lineedit_t* pThis)
{
    terminal_newline(pThis);

    // The line goes into the history as it stands, before tokenizing, so a
    // line that split() rejects can be recalled and corrected.
    if (pThis->cmdlen > 0 && pThis->cmdlen < 255)
        hist_save_line(&pThis->ring_hist, pThis->cmdline, pThis->cmdlen);

    std::array<const char*, LINEEDIT_TOKEN_SLOTS> tkn_arr{};
    const int status = split(pThis, pThis->cmdlen, tkn_arr.data());
    if (status == -1) {
        pThis->print(pThis, SPLIT_ERROR);
        terminal_newline(pThis);
    } else if (status > 0 && pThis->execute) {
        pThis->execute(pThis, status, tkn_arr.data());
    }

    // The command ended its own output with CR LF.
    print_prompt(pThis);

    pThis->cmdlen = 0;
    pThis->cursor = 0;
    std::memset(pThis->cmdline, 0, sizeof pThis->cmdline);
    pThis->ring_hist.cur = 0;  // the next up-key starts at the newest record
}

void lineedit_redraw(lineedit_t* pThis)
{
    // On a new screen line; line and cursor unchanged.
    terminal_newline(pThis);
    print_prompt(pThis);
    terminal_print_line(pThis, 0, 0);
}

void lineedit_insert_char(lineedit_t* pThis, int ch)
{
    if (pThis->escape) {
        if (escape_process(pThis, static_cast<char>(ch & 0xFF)))
            pThis->escape = 0;
        return;
    }

    if (ch == KEY_CR || ch == KEY_LF) {
        // The second byte of a CR LF or LF CR pair belongs to the Enter of
        // the first.
        const int other = ch == KEY_CR ? KEY_LF : KEY_CR;
        if (pThis->last_endl == other) {
            pThis->last_endl = 0;
            return;
        }
        pThis->last_endl = static_cast<unsigned char>(ch);
        new_line_handler(pThis);
        return;
    }

    pThis->last_endl = 0;

    switch (ch) {
    case KEY_CTRL_A:
        move_home(pThis);
        break;
    case KEY_CTRL_B:
        move_left(pThis);
        break;
    case KEY_CTRL_C:
        if (pThis->sigint)
            pThis->sigint(pThis);
        break;
    case KEY_CTRL_D:
        lineedit_delete(pThis);
        terminal_print_line(pThis, pThis->cursor, 0);
        break;
    case KEY_CTRL_E:
        move_end(pThis);
        break;
    case KEY_CTRL_F:
        move_right(pThis);
        break;
    case KEY_BS:
    case KEY_DEL:
        if (pThis->cursor > 0) {
            lineedit_backspace(pThis, 1);
            if (pThis->cursor == pThis->cmdlen)
                terminal_backspace(pThis);
            else
                terminal_print_line(pThis, pThis->cursor, 1);
        }
        break;
    case KEY_TAB:
        lineedit_tab_complete(pThis);
        break;
    case KEY_CTRL_K:
        pThis->print(pThis, ERASE_TO_EOL);
        pThis->cmdlen = pThis->cursor;
        pThis->cmdline[pThis->cmdlen] = '\0';
        break;
    case KEY_CTRL_N:
        hist_search(pThis, 1);
        break;
    case KEY_CTRL_P:
        hist_search(pThis, 0);
        break;
    case KEY_CTRL_R:
        lineedit_redraw(pThis);
        break;
    case KEY_CTRL_U:
        if (pThis->cursor > 0)
            lineedit_backspace(pThis, pThis->cursor);
        terminal_print_line(pThis, 0, 1);
        break;
    case KEY_ESC:
        pThis->escape = 1;
        break;
    case KEY_SPACE:
        // A leading space would only make an empty token: ignored.
        if (pThis->cmdlen > 0)
            insert_printable(pThis, ' ');
        break;
    default:
        // Printable: 33-126 and 128-255. Other control codes, negative
        // values and values above one byte are ignored.
        if ((ch > KEY_SPACE && ch < KEY_DEL) || (ch > KEY_DEL && ch <= 0xFF))
            insert_printable(pThis, static_cast<char>(ch));
        break;
    }
}

// ---- Initialisation and callbacks ---------------------------------------

void lineedit_init(lineedit_t* pThis, lineedit_print_fn print)
{
    *pThis = lineedit_t{};
    pThis->print = print;
    pThis->prompt_str = prompt_default;
    print_prompt(pThis);
}

void lineedit_set_execute_callback(lineedit_t* pThis,
                                   lineedit_execute_fn execute)
{
    pThis->execute = execute;
}

void lineedit_set_complete_callback(lineedit_t* pThis,
                                    lineedit_complete_fn get_completion)
{
    pThis->get_completion = get_completion;
}

void lineedit_set_sigint_callback(lineedit_t* pThis,
                                  lineedit_sigint_fn sigintf)
{
    pThis->sigint = sigintf;
}

// ---- Tokenizer ----------------------------------------------------------

int split(lineedit_t* pThis, int limit, const char** tkn_arr)
{
    // Only the line itself has meaning: never scan past cmdlen.
    if (limit > pThis->cmdlen)
        limit = pThis->cmdlen;
    if (limit < 0)
        limit = 0;

    char* const line = pThis->cmdline;
    for (quoted_token_t& q : pThis->quotes)
        q = quoted_token_t{};
    int i = 0;
    int ind = 0;
    int iq = 0;

    for (;;) {
        while (ind < limit && line[ind] == '\0')
            ++ind;  // separators
        if (ind >= limit)
            return i;

        char quote = '\0';
        if (is_quote(line[ind])) {
            if (iq == LINEEDIT_QUOTED_MAX)
                return split_fail(pThis);
            quote = line[ind];
            pThis->quotes[iq].begin = line + ind;
            ++ind;
            tkn_arr[i++] = line + ind;
            if (i == LINEEDIT_TOKEN_SLOTS)
                return split_fail(pThis);
            if (ind >= limit)
                return split_fail(pThis);  // opening quote at the limit
        } else {
            tkn_arr[i++] = line + ind;
            if (i == LINEEDIT_TOKEN_SLOTS)
                return split_fail(pThis);
        }

        bool closed = false;
        while (ind < limit) {
            const char c = line[ind];
            if (c == '\0') {
                if (!quote)
                    break;  // end of a bare token
                line[ind++] = ' ';  // a separator inside quotes is a space
            } else if (quote && c == quote) {
                // The closing quote must be followed by a separator or the
                // end of the line; the byte is read even at the limit.
                if (line[ind + 1] != '\0')
                    return split_fail(pThis);
                pThis->quotes[iq].end = line + ind;
                ++iq;
                line[ind++] = '\0';
                closed = true;
                break;
            } else {
                ++ind;
            }
        }
        if (quote && !closed)
            return split_fail(pThis);  // no closing quote before the limit
    }
}

void restore(lineedit_t* pThis)
{
    for (quoted_token_t& q : pThis->quotes) {
        if (!q.end)
            return;
        *q.end = *q.begin;  // the closing quote equals the opening one
        q = quoted_token_t{};
    }
}

// ---- Completion ---------------------------------------------------------

int common_len(char* const* arr)
{
    if (!arr[0])
        return 0;  // no texts: nothing is shared
    const char* shortest = arr[0];
    int shortest_len = static_cast<int>(std::strlen(shortest));
    for (int k = 1; arr[k]; ++k) {
        const int len = static_cast<int>(std::strlen(arr[k]));
        if (len < shortest_len) {
            shortest = arr[k];
            shortest_len = len;
        }
    }
    // Every text is at least shortest_len long, so index k exists in all.
    for (int k = 0; k < shortest_len; ++k)
        for (int j = 0; arr[j]; ++j)
            if (arr[j][k] != shortest[k])
                return k;
    return shortest_len;
}

void lineedit_tab_complete(lineedit_t* pThis)
{
    if (!pThis->get_completion)
        return;

    std::array<const char*, LINEEDIT_TOKEN_SLOTS> tkn_arr{};
    int status = split(pThis, pThis->cursor, tkn_arr.data());
    if (status < 0)
        return;  // too many tokens or bad quoting before the cursor

    // At the start of the line or after a separator (a space, or a closing
    // quote that split() has just made NUL) the cursor starts a new word.
    // split() returns at most 7, so the eighth slot is always free here.
    if (pThis->cursor == 0 || pThis->cmdline[pThis->cursor - 1] == '\0')
        tkn_arr[status++] = EMPTY_TOKEN;

    char** compl_token = pThis->get_completion(pThis, status, tkn_arr.data());
    restore(pThis);

    if (!compl_token || !compl_token[0])
        return;

    const bool single = compl_token[1] == nullptr;
    int len;
    int pos;
    if (single) {
        len = static_cast<int>(std::strlen(compl_token[0]));
        pos = pThis->cursor;
    } else {
        len = common_len(compl_token);
        terminal_newline(pThis);
        for (int k = 0; compl_token[k]; ++k) {
            pThis->print(pThis, compl_token[k]);
            pThis->print(pThis, " ");
        }
        terminal_newline(pThis);
        print_prompt(pThis);
        pos = 0;
    }

    if (len > 0) {
        const int n = static_cast<int>(std::strlen(tkn_arr[status - 1]));
        // A common part shorter than the token cannot complete it: the
        // callback broke its contract, and nothing is inserted.
        if (len >= n) {
            lineedit_insert_text(pThis, compl_token[0] + n, len - n);
            if (single)
                lineedit_insert_text(pThis, " ", 1);  // stored as NUL
        }
    }

    terminal_print_line(pThis, pos, 0);
}

// ---- History ring -------------------------------------------------------

int hist_is_space_for_new(ring_history_t* pThis, int len)
{
    if (ring_byte(pThis, pThis->begin) == 0)
        return 1;  // empty
    // The record (len + 1 bytes) and the terminator must fit in the free
    // bytes from end up to, not including, the length byte at begin.
    if (pThis->end >= pThis->begin)
        return RING_HISTORY_SIZE - pThis->end + pThis->begin - 1 > len;
    return pThis->begin - pThis->end - 1 > len;
}

void hist_erase_older(ring_history_t* pThis)
{
    pThis->begin = ring_next_record(pThis, pThis->begin);
}

void hist_save_line(ring_history_t* pThis, const char* line, int len)
{
    // A record needs a length byte of 1-254; longer records would reach the
    // terminator into their own length byte.
    if (len <= 0 || len >= RING_HISTORY_SIZE - 1)
        return;

    while (!hist_is_space_for_new(pThis, len))
        hist_erase_older(pThis);

    // The bytes go behind the length byte at end, wrapping past index 255.
    const int first = pThis->end + 1;
    const int head = len < RING_HISTORY_SIZE - first ? len
                                                     : RING_HISTORY_SIZE - first;
    if (head > 0)
        std::memcpy(pThis->ring_buf + first, line, head);
    if (len > head)
        std::memcpy(pThis->ring_buf, line + head, len - head);

    pThis->ring_buf[pThis->end] = static_cast<char>(len);
    pThis->end = ring_wrap(pThis->end + 1 + len);
    pThis->ring_buf[pThis->end] = '\0';
    pThis->cur = 0;
}

int hist_restore_line(ring_history_t* pThis, char* line, int dir)
{
    const int cnt = ring_count(pThis);
    if (dir == 0) {
        if (pThis->cur > cnt)
            return -1;
        const int p = ring_find_record(pThis, cnt - 1 - pThis->cur);
        if (p < 0)
            return -1;  // already at the oldest record, or an empty ring
        ++pThis->cur;
        return ring_copy_record(pThis, p, line);
    }
    if (pThis->cur <= 0)
        return 0;  // not browsing: the result is an empty line
    --pThis->cur;
    // With cur now 0 this is the terminator at end, a record of length 0.
    const int p = ring_find_record(pThis, cnt - pThis->cur);
    if (p < 0)
        return 0;
    return ring_copy_record(pThis, p, line);
}

void hist_search(lineedit_t* pThis, int dir)
{
    // The record is fetched into a buffer that holds any record, then put
    // into the line. Records that the editor stores are never longer than a
    // line; a longer one, saved directly into the ring, is cut to the line.
    char line[RING_HISTORY_SIZE];
    int len = hist_restore_line(&pThis->ring_hist, line, dir);
    if (len == -1)
        return;
    if (len > LINEEDIT_LINE_MAX)
        len = LINEEDIT_LINE_MAX;
    std::memcpy(pThis->cmdline, line, len);
    pThis->cmdline[len] = '\0';
    pThis->cmdlen = len;
    pThis->cursor = len;
    terminal_print_line(pThis, 0, 1);
}
