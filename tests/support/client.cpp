// Filled in by the web layer tests.
