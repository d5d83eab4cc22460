// Opening many archives at once in the terminal.
//
// Each archive is opened by a run of this program of its own, with the
// same options, up to a number of runs at a time: a run is one ordinary
// terminal request (its own working directory, its own settings read), so
// nothing of one request is shared with another. Each run's output is kept
// and printed once it and every run before it are done, so the results
// come in the order the archives were given.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace unfurl::terminal {

/// How many runs at once `jobs` asks for: 0 is one for each core.
std::size_t runsAtOnce(long jobs);

/// Opens each of `files` by running this program with `options` (the
/// command line without its files) and then the file, up to `atOnce` runs
/// at a time, each one's standard output and error printed on `out` and
/// `err` in the order of `files`. Returns the exit status (the highest of
/// the runs'). A Ctrl+C reaches every run (each cancels its request);
/// nothing more is begun, what ended is printed, and this program then
/// ends by that signal, as a run of one request would.
int openEachInItsOwnRun(const std::vector<std::string>& options, const std::vector<std::string>& files,
                        std::size_t atOnce, std::ostream& out, std::ostream& err);

}  // namespace unfurl::terminal
