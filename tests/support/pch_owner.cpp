// Builds the precompiled header that every test suite reuses; it has no tests.
