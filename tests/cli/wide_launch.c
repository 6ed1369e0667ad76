// Starts a program with a wide command line that no Linux argument can carry under wine: in each
// argument \uXXXX stands for that UTF-16 unit (an unpaired surrogate, say). Exits with the
// program's status, 125 when it cannot be started.
//   wide_launch.exe PROGRAM ARGUMENT...
// windows.h first, in a block of its own: shellapi.h needs what it declares.
#include <windows.h>

#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

static wchar_t line[32768];

int main(void) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == NULL || count < 2) return 125;
  size_t used = 0;
  for (int i = 1; i < count; ++i) {
    // Each argument quoted; the tests' arguments hold no quotes or backslashes before one.
    if (used + 2 * wcslen(arguments[i]) + 4 > sizeof line / sizeof line[0]) return 125;
    line[used++] = L'"';
    for (const wchar_t* c = arguments[i]; *c; ++c) {
      if (c[0] == L'\\' && c[1] == L'u' && wcslen(c) >= 6) {
        const wchar_t digits[5] = {c[2], c[3], c[4], c[5], 0};
        line[used++] = (wchar_t)wcstoul(digits, NULL, 16);
        c += 5;
      } else {
        line[used++] = *c;
      }
    }
    line[used++] = L'"';
    line[used++] = L' ';
  }
  line[used] = 0;
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) return 125;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}
