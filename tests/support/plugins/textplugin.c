/* A plug-in in the text form: int ExecInClientDLL(function, input, output, outputSize), the
 * output a zeroed buffer of at least outputSize + 1 bytes. Each function is one case of the
 * tests. Built twice, each copy answering its own name (PLUGIN_NAME) to function 7. */
#include <stdio.h>
#include <string.h>

#ifndef PLUGIN_NAME
#define PLUGIN_NAME "text"
#endif

int ExecInClientDLL(int function, char* input, char* output, int outputSize) {
    switch (function) {
    case 1: /* a short answer */
        strcpy(output, "OK");
        return 1;
    case 2: /* writes nothing */
        return 2;
    case 3: /* the text "abc" and a result of its own */
        strcpy(output, "abc");
        return 42;
    case 4: /* its input, cut to the room it was told */
        if (input == NULL)
            snprintf(output, (size_t)outputSize + 1, "(null)");
        else
            snprintf(output, (size_t)outputSize + 1, "%s", input);
        return (int)(input ? strlen(input) : 0);
    case 5: /* fills every byte it was promised, the one for the NUL included, with no NUL */
        memset(output, 'z', (size_t)outputSize + 1);
        return outputSize;
    case 6: /* what it was told: the room, and whether the rest of the promised buffer is zero */
    {
        int zero = 1;
        for (int i = 0; i <= outputSize; ++i)
            zero = zero && output[i] == 0;
        snprintf(output, (size_t)outputSize + 1, "room=%d zero=%d", outputSize, zero);
        return 0;
    }
    case 7: /* which plug-in this is */
        snprintf(output, (size_t)outputSize + 1, "%s", PLUGIN_NAME);
        return 7;
    default:
        return -1;
    }
}
