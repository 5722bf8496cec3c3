// The desktop libraries keep process-wide caches (fonts, the bus connection, the script engine's
// tables) that they never free; the leak checker is told to leave those alone, and only those.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n";
}
