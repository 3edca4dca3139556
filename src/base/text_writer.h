// Text into a caller's fixed buffer, cut short where it does not fit: the
// writer of every bounded text (disassembly, trace lines, the divergence
// report, FILE.out).  A terminated writer keeps the text followed by a NUL
// at every step, so the last byte of the buffer is the NUL's; an
// unterminated one fills the whole buffer, for text of a known length.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

class text_writer {
public:
    enum ending { terminated, unterminated };

    explicit text_writer(std::span<char> buf, ending e = terminated)
        : buf_(buf), terminated_(e == terminated),
          cap_(e == terminated && !buf.empty() ? buf.size() - 1 : buf.size())
    {
        end();
    }

    void put(char c)
    {
        if (len_ < cap_) {
            buf_[len_++] = c;
            end();
        }
    }
    void put(const char *s)
    {
        while (*s)
            put(*s++);
    }

    // Unsigned and signed decimal, no leading zeros.
    void dec(uint64_t v)
    {
        char digits[20];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n)
            put(digits[--n]);
    }
    void sdec(int64_t v)
    {
        if (v < 0) {
            put('-');
            dec(static_cast<uint64_t>(0) - static_cast<uint64_t>(v));
        } else {
            dec(static_cast<uint64_t>(v));
        }
    }

    // Hexadecimal without a prefix: exactly `digits` digits, or with 0 as
    // many as the value needs (at least one).
    void hex(uint64_t v, unsigned digits = 0, bool upper = false)
    {
        const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        int shift = 60;
        if (digits != 0)
            shift = 4 * static_cast<int>(std::min(digits, 16u)) - 4;
        else
            while (shift > 0 && (v >> shift) == 0)
                shift -= 4;
        for (; shift >= 0; shift -= 4)
            put(set[(v >> shift) & 0xf]);
    }

    // printf-style text.  Unterminated, one call adds at most 511 bytes.
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        vadd(fmt, ap);
        va_end(ap);
    }
    void vadd(const char *fmt, va_list ap)
    {
        if (len_ >= cap_)
            return;
        if (terminated_) {
            int n = vsnprintf(buf_.data() + len_, buf_.size() - len_, fmt, ap);
            if (n > 0)
                len_ = std::min(len_ + static_cast<size_t>(n), cap_);
            return;
        }
        char text[512];
        int n = vsnprintf(text, sizeof text, fmt, ap);
        for (int i = 0; i < n && i + 1 < static_cast<int>(sizeof text); i++)
            put(text[i]);
    }

    // The length of the text (the NUL not counted).
    size_t size() const { return len_; }
    void clear()
    {
        len_ = 0;
        end();
    }

private:
    void end()
    {
        if (terminated_ && !buf_.empty())
            buf_[len_] = '\0';
    }

    std::span<char> buf_;
    bool terminated_;
    size_t cap_;
    size_t len_ = 0;
};
