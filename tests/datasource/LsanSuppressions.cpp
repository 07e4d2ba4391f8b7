// Personal geodatabases are read through the mdbtools ODBC driver, whose SQL layer
// keeps a few glib allocations per query until the process ends. Nothing else in this
// program uses glib, and its frames carry no frame pointers, so a leak report stops
// inside glib before it reaches the mdbtools library named in cmake/lsan.supp.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n";
}
