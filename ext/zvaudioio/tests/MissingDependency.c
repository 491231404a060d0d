/* Built where the loader will not look, so that the fake JACK library fails to load. */
int zv_missing_dependency(void)
{
    return 0;
}
