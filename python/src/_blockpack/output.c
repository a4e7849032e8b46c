/* Growing output for the streaming calls (see common.h). */
#include "common.h"

int bp_output_start(bp_output *output, size_t room) {
    output->used = 0;
    output->bytes = bp_new_bytes(room > 0 ? room : 1);
    return output->bytes ? 0 : -1;
}

int bp_output_room(bp_output *output, uint8_t **at, size_t *room) {
    size_t size = (size_t)PyBytes_GET_SIZE(output->bytes);
    if (output->used == size) {
        // Doubling keeps the copies of growth to about one of the output.
        if (size > (size_t)PY_SSIZE_T_MAX / 2 || _PyBytes_Resize(&output->bytes, (Py_ssize_t)(size * 2)) < 0) {
            if (!PyErr_Occurred()) PyErr_NoMemory();
            return -1;
        }
        size *= 2;
    }
    *at = (uint8_t *)PyBytes_AS_STRING(output->bytes) + output->used;
    *room = size - output->used;
    return 0;
}

PyObject *bp_output_finish(bp_output *output) {
    if (_PyBytes_Resize(&output->bytes, (Py_ssize_t)output->used) < 0) return NULL;
    PyObject *bytes = output->bytes;
    output->bytes = NULL;
    return bytes;
}

void bp_output_drop(bp_output *output) { Py_CLEAR(output->bytes); }
