// Filled in by the core tests.
