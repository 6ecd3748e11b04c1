// Linked into the sanitizer builds of the processes that open PortAudio: shared objects stay loaded
// until the process ends. PortAudio's termination makes ALSA unload its sound-server plugins (and
// with them libpulse and libjack), whose globals still hold what their initialisers allocated; once
// unloaded, those globals are no longer roots for the leak check at exit, which then reports that
// memory as leaked from "<unknown module>", where no suppression can name the library.
extern "C" int dlclose(void*) {
    return 0;
}
