#pragma once

namespace nolvar::cli {

// Whether standard output is a terminal that can take a line rewritten in place ("\r" and the
// escape that clears to the end of the line). Output to a file or a pipe is not: it gets the
// plain lines only. On Windows this also switches the console to those escapes; a console that
// refuses counts as no terminal.
bool stdout_takes_progress_line();

} // namespace nolvar::cli
