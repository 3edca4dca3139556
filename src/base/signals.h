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

// The faults an instruction of a test case may raise.
inline constexpr std::array<int, 4> fault_signals = {SIGILL, SIGTRAP, SIGSEGV, SIGBUS};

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

// The last word before the program ends by a signal: `handler` tidies up
// and raises the signal again, which then takes its default action at once
// (SA_RESETHAND has put the default back, SA_NODEFER lets it in).  Installed
// for each of `sigs` whose action is the default now; those the program was
// started ignoring (or handling) stay as they are.  old[i], when given,
// receives the action sigs[i] had.
template <size_t N>
inline void handle_then_default(const std::array<int, N> &sigs, void (*handler)(int),
                                struct sigaction *old = nullptr)
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < N; i++) {
        struct sigaction before;
        sigaction(sigs[i], nullptr, &before);
        if (old)
            old[i] = before;
        if (before.sa_handler == SIG_DFL)
            sigaction(sigs[i], &sa, nullptr);
    }
}
