<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>main</name>
    <message>
        <source>Varnule Audio</source>
        <translation>Varnule Audio</translation>
    </message>
    <message>
        <source>Clear the configuration and reset to factory settings.</source>
        <translation>Die Konfiguration löschen und auf Werkseinstellungen zurücksetzen.</translation>
    </message>
    <message>
        <source>Show the What&apos;s New dialog.</source>
        <translation>Den Dialog „Was ist neu“ anzeigen.</translation>
    </message>
    <message>
        <source>Write very verbose information to log file.</source>
        <translation>Sehr ausführliche Informationen in die Logdatei schreiben.</translation>
    </message>
</context>
</TS>
