// Weak placeholders for what the job machinery uses from modules still being written;
// each real (strong) definition overrides its placeholder at link time.

// ---- Reader (replaced by the reader helper: set by a rule for .ONESHELL) ----
__attribute__((weak)) int one_shell = 0;
