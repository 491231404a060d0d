/* A stand-in for the JACK client library that cannot be loaded: it needs a library that is
 * not on the search path. */
int zv_missing_dependency(void);

int zv_fake_jack(void)
{
    return zv_missing_dependency();
}
