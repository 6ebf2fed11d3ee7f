/* A plug-in in the block form that exports only the upper-case entry point:
 * int EXECINCLIENTDLL(function, input, inputLength, output, outputLength), *outputLength the
 * room of output on entry and the bytes written on return. Each function is one case of the
 * tests (function 1 is the benchmark's). Built twice, each copy answering its own name
 * (PLUGIN_NAME) to function 10. */
#include <stdio.h>
#include <string.h>

#ifndef PLUGIN_NAME
#define PLUGIN_NAME "block"
#endif

int EXECINCLIENTDLL(int function, void* input, int inputLength, void* output, int* outputLength) {
    char* out = (char*)output;
    switch (function) {
    case 1: /* echo */
        if (inputLength > *outputLength)
            return -1;
        if (inputLength > 0)
            memcpy(out, input, (size_t)inputLength);
        *outputLength = inputLength;
        return inputLength;
    case 2: /* nothing written */
        *outputLength = 0;
        return 3;
    case 3: /* writes 16 bytes, reports 10 */
        memcpy(out, "0123456789ABCDEF", 16);
        *outputLength = 10;
        return 10;
    case 4: /* a negative length */
        strcpy(out, "ignored");
        *outputLength = -5;
        return 9;
    case 5: /* writes past its room, over the word behind it */
        memset(out + *outputLength, 0x5A, 4);
        *outputLength = 1;
        return 1;
    case 6: /* what it was told: input, its length, the room, whether the room is zero */
    {
        int zero = 1;
        for (int i = 0; i < *outputLength; ++i)
            zero = zero && out[i] == 0;
        const int room = *outputLength;
        *outputLength = snprintf(out, (size_t)room, "input=%s length=%d room=%d zero=%d",
                                 input ? "yes" : "null", inputLength, room, zero);
        return 0;
    }
    case 7: /* reports more than its room */
        memcpy(out, "abc", 3);
        *outputLength += 10;
        return 7;
    case 8: /* leaves bytes behind for the next call to find, all over its room */
        memset(out, 'd', (size_t)*outputLength);
        *outputLength = 0;
        return 0;
    case 9: /* leaves bytes behind in a few places only */
        memset(out, 'd', 10240);
        memset(out + 262144, 'd', 16);
        memset(out + *outputLength - 16, 'd', 16);
        *outputLength = 0;
        return 0;
    case 10: /* which plug-in this is */
        *outputLength = snprintf(out, (size_t)*outputLength, "%s", PLUGIN_NAME);
        return 10;
    default:
        return -1;
    }
}
