/* A plug-in that needs a function no library provides: it cannot be loaded with every symbol
 * bound at once. */
extern int ondrel_test_symbol_nobody_defines(int);

int ExecInClientDLL(int function, char* input, char* output, int outputSize) {
    return ondrel_test_symbol_nobody_defines(function);
}
