// Weak placeholders for functions and globals whose modules are still being
// written; each real (strong) definition overrides its placeholder at link time.
// (The driver globals the core once needed here now have their real definitions.)
