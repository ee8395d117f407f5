/* The crash hook of Z.O.K: once installed, a fatal signal that is going to end the application starts the
 * crash reporter, detached, and the application then dies of that signal as it would have without the hook.
 * A handler the application installed before the hook gets the fault first; a fault it cures is no crash.
 * On Windows an unhandled exception does the same, and the application ends with its exception code.
 *
 * The reporter gets /dev/null (on Windows no handles) as its standard input, output and error, and the rights
 * of the user who ran the program alone: no setuid or setgid rights and no capabilities. A program that the
 * reporter restarted and that crashes within a minute of that, twice in a row, starts no reporter the second
 * time: it says so on standard error and dies as it would have without the hook (ZOKCRASH_RESTARTED in the
 * reporter's environment carries the count).
 *
 *   #include <zokcrash_hook.h>
 *   int main(int argc, char** argv) {
 *     zok_crash_hook_install(NULL);  // zokcrash beside the running executable
 *     ...
 *
 * Usable from C and C++. Nothing here throws; the crash path allocates nothing. */
#ifndef ZOKCRASH_HOOK_H
#define ZOKCRASH_HOOK_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* Windows has the static library only. */
#define ZOK_CRASH_HOOK_API
#else
#define ZOK_CRASH_HOOK_API __attribute__((visibility("default")))
#endif

/* Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS and SIGTRAP, and an alternate
 * signal stack for the calling thread. Call it early in main, before the application starts threads of its
 * own. The reporter's path, its folder and the environment are taken now; a later setenv does not reach the
 * reporter.
 *
 * A library that installs handlers of its own at an explicit call and does not chain to the one before
 * (libsigsegv's sigsegv_install_handler and stackoverflow_install_handler) hides the hook when it is called
 * after it: call zok_crash_hook_install after such a call, or zok_crash_hook_reinstall.
 *
 * Only the process that installed the hook starts the reporter. A child forked from it without exec runs
 * with the handler, which still gives the child's faults to the handlers before it, but its crash starts no
 * reporter until the child calls zok_crash_hook_install itself (which then takes its own environment and
 * starts with no crash loop of its parent's).
 *
 * reporter_path: the reporter to start; NULL means "zokcrash" in the folder of the running executable.
 * Returns 0 when installed, or an errno value when nothing was installed: ENOENT (no such file), EACCES (not
 * an executable regular file), EALREADY (installed before), or what the system refused (ENOMEM, ...).
 * With ZOKCRASH_HOOK=off in the environment it installs nothing and returns 0, for running under a
 * debugger.
 *
 * On Windows it installs an unhandled-exception filter (chained to the one installed before) and a stack
 * guarantee for the calling thread; NULL means "zokcrash.exe" beside the running executable, a narrow path
 * is in the ANSI code page, and EACCES stands for a folder. Once the reporter has started, the system's
 * crash dialog is kept off (Windows Error Reporting still reports and dumps as configured; under Wine, where
 * the debugger would show its dialog, the process ends quietly with its exception code). */
ZOK_CRASH_HOOK_API int zok_crash_hook_install(const char* reporter_path);

/* Puts the hook's handler back on top of every fatal signal whose handler was replaced since the install,
 * and gives the faults to that handler first, as to one installed before the hook. Call it right after a
 * library's call that installs its own handlers. Returns 0 or an errno value; does nothing when the hook is
 * not installed in this process. On Windows it sets the hook's filter again where another one replaced it. */
ZOK_CRASH_HOOK_API int zok_crash_hook_reinstall(void);

/* How many times in a row the reporter has restarted this program: 0 for a start by the user (or by anyone
 * but the reporter); 1 after a crash; 2 and more when the program crashed again within a minute of each
 * restart. The hook takes ZOKCRASH_RESTARTED out of the environment at its install, so this is the way to
 * know; it gives the same answer before the install, after it, and when the hook is switched off. */
ZOK_CRASH_HOOK_API int zok_crash_hook_restarts(void);

/* A thread that the application starts itself has no alternate signal stack, so a stack overflow in it
 * cannot be caught. Call zok_crash_hook_thread_init first thing in the thread; it returns 0 or an errno
 * value. The stack is freed when the thread ends, or earlier by zok_crash_hook_thread_exit. Both do nothing
 * when the hook is not installed. On Windows zok_crash_hook_thread_init gives the thread the same stack
 * guarantee as the installing thread, which ends with the thread. */
ZOK_CRASH_HOOK_API int zok_crash_hook_thread_init(void);
ZOK_CRASH_HOOK_API void zok_crash_hook_thread_exit(void);

#ifdef __cplusplus
}
#endif

#endif /* ZOKCRASH_HOOK_H */
