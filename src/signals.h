// Signal lists shared by the programs' handlers.
#pragma once

#include <array>
#include <csignal>
#include <signal.h>
#include <cstddef>

// The signals whose default action ends the program and that a handler can
// catch, but for SIGPIPE and the faults, which each caller adds or not.
inline constexpr std::array<int, 13> ending_signals = {
    SIGHUP, SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSYS};

// ending_signals followed by `more`.
template <size_t N>
constexpr std::array<int, ending_signals.size() + N> ending_signals_and(const std::array<int, N> &more)
{
    std::array<int, ending_signals.size() + N> all{};
    for (size_t i = 0; i < ending_signals.size(); i++)
        all[i] = ending_signals[i];
    for (size_t i = 0; i < N; i++)
        all[ending_signals.size() + i] = more[i];
    return all;
}

// The tools' handling of an ending signal: `handler` for every one of
// them, run with every signal blocked and not restarting the call it
// interrupts (a wait for a child ends at once); SIGPIPE is ignored, so that
// a write to a reader that is gone fails as a write error does.
inline void handle_ending_signals(void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : ending_signals)
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}
