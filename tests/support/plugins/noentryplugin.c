/* A shared library without either entry point of a plug-in. */
int ExecInClient(int function) {
    return function;
}
