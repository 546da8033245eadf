// The shell's "open this" service: hands a document or an address to whatever the
// desktop opens it with (an http address: the default web browser).
#pragma once

class QWidget;

inline constexpr int SW_SHOWNORMAL = 1;

// Opens `file` with the desktop's default action: an address (http://...) in the browser, a
// local path (absolute, in the file system's encoding) with the program the desktop uses
// for it, a folder in the file manager. `operation` null (or "open") is the
// default action; other operations, parameters and the working folder are not
// supported here and are ignored. True when the desktop took the request; callers may
// ignore the result.
bool ShellExecuteA(QWidget* owner, const char* operation, const char* file, const char* parameters,
                   const char* directory, int show_command);
