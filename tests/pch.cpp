// The unit that the tests' shared precompiled header is made with.
