// The desktop's clipboard for a window whose toolkit has none: the text is handed to a
// program that owns the selection from then on (xclip), started without a shell, the
// text on its standard input.
#pragma once

#include <string>
#include <vector>

namespace meshtrace {

// Starts `argv` (argv[0] searched on PATH, no shell), writes `text` to its standard
// input, closes it and waits for the program to exit; its standard output and error go
// to /dev/null. False when it could not be started or exited before taking the whole
// text: the broken pipe is then this call's failure, never a signal that ends the
// calling process.
bool sendToProgram(const std::vector<std::string>& argv, const std::string& text);

// `xclip -selection clipboard` where the desktop has it; false where it has not.
bool copyToDesktopClipboard(const std::string& text);

}  // namespace meshtrace
