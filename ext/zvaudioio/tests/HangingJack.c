/* A stand-in for the JACK client library whose clients open, activate and make ports as a
 * server's would, but whose jack_client_close never returns, as the real library's now and
 * then does; or, with FAKE_JACK_HANG=deactivate in the environment, whose jack_deactivate never
 * returns (as when the server does not answer). No process cycles are run. fake_jack_opens
 * counts the clients opened. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void hangIf(const char *call)
{
    const char *hang = getenv("FAKE_JACK_HANG");
    if (strcmp(hang ? hang : "close", call) != 0) {
        return;
    }
    for (;;) {
        pause();
    }
}

static int client;
static int port;
static int opens;
static float buffer[4096];
static const char *ports[] = {"system:playback_1", "system:playback_2", NULL};

int fake_jack_opens(void)
{
    return opens;
}
void *jack_client_open(const char *name, int options, int *status, ...)
{
    (void)name;
    (void)options;
    if (status) {
        *status = 0;
    }
    ++opens;
    return &client;
}
uint32_t jack_get_buffer_size(void *c)
{
    (void)c;
    return 1024;
}
uint32_t jack_get_sample_rate(void *c)
{
    (void)c;
    return 48000;
}
int jack_set_xrun_callback(void *c, void *f, void *a)
{
    (void)c;
    (void)f;
    (void)a;
    return 0;
}
int jack_set_process_callback(void *c, void *f, void *a)
{
    (void)c;
    (void)f;
    (void)a;
    return 0;
}
void jack_set_error_function(void *f)
{
    (void)f;
}
void jack_set_info_function(void *f)
{
    (void)f;
}
void jack_on_shutdown(void *c, void *f, void *a)
{
    (void)c;
    (void)f;
    (void)a;
}
int jack_activate(void *c)
{
    (void)c;
    return 0;
}
int jack_deactivate(void *c)
{
    (void)c;
    hangIf("deactivate");
    return 0;
}
const char **jack_get_ports(void *c, const char *n, const char *t, unsigned long f)
{
    (void)c;
    (void)n;
    (void)t;
    (void)f;
    return ports;
}
void jack_free(void *p)
{
    (void)p;
}
void *jack_port_register(void *c, const char *n, const char *t, unsigned long f, unsigned long b)
{
    (void)c;
    (void)n;
    (void)t;
    (void)f;
    (void)b;
    return &port;
}
void jack_port_get_latency_range(void *p, int mode, uint32_t *range)
{
    (void)p;
    (void)mode;
    range[0] = range[1] = 1024;
}
const char *jack_port_name(void *p)
{
    (void)p;
    return "fake:out";
}
int jack_connect(void *c, const char *a, const char *b)
{
    (void)c;
    (void)a;
    (void)b;
    return 0;
}
int jack_port_unregister(void *c, void *p)
{
    (void)c;
    (void)p;
    return 0;
}
void *jack_port_get_buffer(void *p, uint32_t n)
{
    (void)p;
    (void)n;
    return buffer;
}
uint32_t jack_frame_time(void *c)
{
    (void)c;
    return 0;
}
int jack_client_close(void *c)
{
    (void)c;
    hangIf("close");
    return 0;
}
