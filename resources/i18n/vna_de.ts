<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Interface</name>
    <message>
        <source>Failed to open audio device</source>
        <translation>Audiogerät konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Failed to open audio device for playback: %1</source>
        <translation>Das Audiogerät für die Wiedergabe konnte nicht geöffnet werden: %1</translation>
    </message>
    <message>
        <source>Failed to open audio device for playback.</source>
        <translation>Das Audiogerät für die Wiedergabe konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>it leads to %1, which is not a file</source>
        <translation>sie führt zu %1, das keine Datei ist</translation>
    </message>
    <message>
        <source>it or its folder cannot be written</source>
        <translation>sie oder ihr Ordner kann nicht beschrieben werden</translation>
    </message>
    <message>
        <source>it cannot be read as a settings file</source>
        <translation>sie kann nicht als Einstellungsdatei gelesen werden</translation>
    </message>
    <message>
        <source>it could not be made</source>
        <translation>sie konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>a folder is in its place</source>
        <translation>an ihrer Stelle steht ein Ordner</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Audio files (%1)
All files (*.*)</source>
        <translation>Audiodateien (%1)
Alle Dateien (*.*)</translation>
    </message>
    <message>
        <source>The file holds no audio that can be read.</source>
        <translation>Die Datei enthält kein lesbares Audio.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a regular file.</source>
        <translation>„%1“ ist keine reguläre Datei.</translation>
    </message>
    <message>
        <source>Audio can be saved as .wav or .opus only, not as &quot;%1&quot;.</source>
        <translation>Audio kann nur als .wav oder .opus gespeichert werden, nicht als „%1“.</translation>
    </message>
    <message>
        <source>The file would overwrite its own source &quot;%1&quot;.</source>
        <translation>Die Datei würde ihre eigene Quelle „%1“ überschreiben.</translation>
    </message>
    <message>
        <source>Cannot write in the folder &quot;%1&quot;: %2</source>
        <translation>In den Ordner „%1“ kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Cannot replace &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht ersetzt werden: %2</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Not enough memory to render the file.</source>
        <translation>Nicht genug Speicher, um die Datei zu berechnen.</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; no longer exists.</source>
        <translation>Die Datei „%1“ gibt es nicht mehr.</translation>
    </message>
    <message>
        <source>The time-stretcher failed on this file.</source>
        <translation>Die Zeitdehnung ist an dieser Datei gescheitert.</translation>
    </message>
    <message>
        <source>The file could not be read: its reader delivered more audio than it was asked for.</source>
        <translation>Die Datei konnte nicht gelesen werden: ihr Leser lieferte mehr Audio als angefordert.</translation>
    </message>
    <message>
        <source>The source changed while it was being exported.</source>
        <translation>Die Quelldatei hat sich während des Exports geändert.</translation>
    </message>
</context>
<context>
    <name>VNA::AboutDialog</name>
    <message>
        <source>About %1</source>
        <translation>Über %1</translation>
    </message>
    <message>
        <source>Welcome</source>
        <translation>Willkommen</translation>
    </message>
    <message>
        <source>Welcome to %1!</source>
        <translation>Willkommen bei %1!</translation>
    </message>
</context>
<context>
    <name>VNA::ExportJob</name>
    <message>
        <source>Cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>The file could not be rendered.</source>
        <translation>Die Datei konnte nicht berechnet werden.</translation>
    </message>
</context>
<context>
    <name>VNA::Help</name>
    <message>
        <source>Varnule Audio - Help</source>
        <translation>Varnule Audio – Hilfe</translation>
    </message>
    <message>
        <source>About %1...</source>
        <translation>Über %1 …</translation>
    </message>
</context>
<context>
    <name>VNA::Interface</name>
    <message>
        <source>Save the changed audio as</source>
        <translation>Geändertes Audio speichern unter</translation>
    </message>
    <message>
        <source>Waiting for the file to finish loading...</source>
        <translation>Warten, bis die Datei fertig geladen ist …</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>Speichern unter</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Select audio files to process</source>
        <translation>Zu bearbeitende Audiodateien auswählen</translation>
    </message>
    <message>
        <source>Select the folder for the processed files</source>
        <translation>Ordner für die bearbeiteten Dateien auswählen</translation>
    </message>
    <message>
        <source>Batch</source>
        <translation>Stapelverarbeitung</translation>
    </message>
    <message>
        <source>Saving &quot;%1&quot;...</source>
        <translation>„%1“ wird gespeichert …</translation>
    </message>
    <message numerus="yes">
        <source>Processing %n files...</source>
        <translation>
            <numerusform>%n Datei wird bearbeitet …</numerusform>
            <numerusform>%n Dateien werden bearbeitet …</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2 files written.</source>
        <translation>%1 von %2 Dateien geschrieben.</translation>
    </message>
    <message>
        <source>The batch was cancelled.</source>
        <translation>Die Stapelverarbeitung wurde abgebrochen.</translation>
    </message>
    <message>
        <source>Not written:</source>
        <translation>Nicht geschrieben:</translation>
    </message>
    <message>
        <source>Could not save the audio: %1</source>
        <translation>Das Audio konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Failed to save file</source>
        <translation>Datei konnte nicht gespeichert werden</translation>
    </message>
    <message>
        <source>Failed to export</source>
        <translation>Export fehlgeschlagen</translation>
    </message>
    <message>
        <source>Could not create a private folder for the exported file.</source>
        <translation>Für die exportierte Datei konnte kein privater Ordner angelegt werden.</translation>
    </message>
    <message>
        <source>Could not export the audio: %1</source>
        <translation>Das Audio konnte nicht exportiert werden: %1</translation>
    </message>
    <message>
        <source>-inf dB</source>
        <translation>-inf dB</translation>
    </message>
    <message>
        <source>Select audio file to open</source>
        <translation>Zu öffnende Audiodatei auswählen</translation>
    </message>
    <message>
        <source>Ctrl+R</source>
        <translation>Ctrl+R</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <source>Set time scale ratio</source>
        <translation>Zeitdehnungsfaktor festlegen</translation>
    </message>
    <message>
        <source>&lt;b&gt;Set time scale ratio&lt;/b&gt;&lt;p&gt;The length of the audio file will be multiplied by...&lt;/p&gt;</source>
        <translation>&lt;b&gt;Zeitdehnungsfaktor festlegen&lt;/b&gt;&lt;p&gt;Die Länge der Audiodatei wird multipliziert mit …&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Set pitch shift</source>
        <translation>Tonhöhenänderung festlegen</translation>
    </message>
    <message>
        <source>&lt;b&gt;Set pitch shift&lt;/b&gt;&lt;p&gt;The number of semitones by which pitches will be raised is...&lt;/p&gt;</source>
        <translation>&lt;b&gt;Tonhöhenänderung festlegen&lt;/b&gt;&lt;p&gt;Die Zahl der Halbtöne, um die die Tonhöhe angehoben wird, ist …&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Show detailed options</source>
        <translation>Erweiterte Einstellungen anzeigen</translation>
    </message>
    <message>
        <source>Hide detailed options</source>
        <translation>Erweiterte Einstellungen ausblenden</translation>
    </message>
    <message>
        <source>Varnule Audio</source>
        <translation>Varnule Audio</translation>
    </message>
    <message>
        <source>Drag file from here</source>
        <translation>Datei von hier ziehen</translation>
    </message>
    <message>
        <source>Drag output:
Click to create a file ready to drag-and-drop out of this program</source>
        <translation>Ausgabe ziehen:
Klicken, um eine Datei zu erzeugen, die sich aus diesem Programm herausziehen lässt</translation>
    </message>
    <message>
        <source>Click to cancel</source>
        <translation>Klicken zum Abbrechen</translation>
    </message>
    <message>
        <source>Help!</source>
        <translation>Hilfe!</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Open...</source>
        <translation>Öffnen …</translation>
    </message>
    <message>
        <source>Save As...</source>
        <translation>Speichern unter …</translation>
    </message>
    <message>
        <source>Rewind to start</source>
        <translation>Zurück zum Anfang</translation>
    </message>
    <message>
        <source>Loop</source>
        <translation>Schleife</translation>
    </message>
    <message>
        <source> bpm</source>
        <translation> BPM</translation>
    </message>
    <message>
        <source>Tap tempo:
Click here in time with the tempo you want to set</source>
        <translation>Tempo tippen:
Hier im Takt des gewünschten Tempos klicken</translation>
    </message>
    <message>
        <source>Tempo lock:
Keep target tempo fixed when changing source tempo or loading a new file</source>
        <translation>Tempo festhalten:
Zieltempo beibehalten, wenn sich das Ausgangstempo ändert oder eine neue Datei geladen wird</translation>
    </message>
    <message>
        <source> sec</source>
        <translation> s</translation>
    </message>
    <message>
        <source>Formant preserving  </source>
        <translation>Formanten erhalten  </translation>
    </message>
    <message>
        <source>Finer (V3)</source>
        <translation>Feiner (V3)</translation>
    </message>
    <message>
        <source>Faster (V2)</source>
        <translation>Schneller (V2)</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Center Focus</source>
        <translation>Mitte betont</translation>
    </message>
    <message>
        <source>0. Mushy</source>
        <translation>0. Weich verwaschen</translation>
    </message>
    <message>
        <source>1. Piano</source>
        <translation>1. Klavier</translation>
    </message>
    <message>
        <source>2. Smooth</source>
        <translation>2. Glatt</translation>
    </message>
    <message>
        <source>3. Multitimbral</source>
        <translation>3. Vielstimmig</translation>
    </message>
    <message>
        <source>4. Two sources</source>
        <translation>4. Zwei Quellen</translation>
    </message>
    <message>
        <source>5. Standard</source>
        <translation>5. Standard</translation>
    </message>
    <message>
        <source>6. Percussive</source>
        <translation>6. Perkussiv</translation>
    </message>
    <message>
        <source>Day</source>
        <translation>Tag</translation>
    </message>
    <message>
        <source>Evening</source>
        <translation>Abend</translation>
    </message>
    <message>
        <source>Night</source>
        <translation>Nacht</translation>
    </message>
    <message>
        <source>Playback level:
Drag left or right to change, double-click to reset to default</source>
        <translation>Wiedergabepegel:
Zum Ändern nach links oder rechts ziehen, Doppelklick stellt den Standardwert wieder her</translation>
    </message>
    <message>
        <source>Batch...</source>
        <translation>Stapel …</translation>
    </message>
    <message>
        <source>Tempo: </source>
        <translation>Tempo: </translation>
    </message>
    <message>
        <source> from</source>
        <translation> von</translation>
    </message>
    <message>
        <source> to </source>
        <translation> auf </translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Dauer: </translation>
    </message>
    <message>
        <source> from </source>
        <translation> von </translation>
    </message>
    <message>
        <source>Pitch change:   </source>
        <translation>Tonhöhe ändern:   </translation>
    </message>
    <message>
        <source>cents </source>
        <translation>Cent </translation>
    </message>
    <message>
        <source>semitones </source>
        <translation>Halbtöne </translation>
    </message>
    <message>
        <source>octaves </source>
        <translation>Oktaven </translation>
    </message>
    <message>
        <source>Engine: </source>
        <translation>Verfahren: </translation>
    </message>
    <message>
        <source>Stereo focus: </source>
        <translation>Stereofokus: </translation>
    </message>
    <message>
        <source>Crispness: </source>
        <translation>Schärfe: </translation>
    </message>
    <message>
        <source>Appearance: </source>
        <translation>Aussehen: </translation>
    </message>
    <message>
        <source>Audio device: </source>
        <translation>Audiogerät: </translation>
    </message>
    <message>
        <source>Playback level: </source>
        <translation>Wiedergabepegel: </translation>
    </message>
    <message>
        <source>Drag output: </source>
        <translation>Ausgabe ziehen: </translation>
    </message>
    <message>
        <source> </source>
        <translation> </translation>
    </message>
    <message>
        <source>p</source>
        <translation>p</translation>
    </message>
    <message>
        <source>l</source>
        <translation>l</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>a</source>
        <translation>a</translation>
    </message>
    <message>
        <source>s</source>
        <translation>s</translation>
    </message>
    <message>
        <source>d</source>
        <translation>d</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Up</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>Down</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>Right</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>Not a regular file</source>
        <translation>Keine reguläre Datei</translation>
    </message>
    <message>
        <source>Failed to open file</source>
        <translation>Datei konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Could not open audio file &quot;%1&quot;: %2</source>
        <translation>Die Audiodatei „%1“ konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Failed to read file</source>
        <translation>Datei konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>Unable to read or decode the file. It may be in an unsupported format or protected with a DRM mechanism.</source>
        <translation>Die Datei kann nicht gelesen oder dekodiert werden. Sie hat vielleicht ein nicht unterstütztes Format oder ist durch DRM geschützt.</translation>
    </message>
    <message>
        <source>Failure during decoding</source>
        <translation>Fehler beim Dekodieren</translation>
    </message>
    <message>
        <source>The file could not be completely read or decoded. It may be corrupted or in an unsupported format. Load may be incomplete.</source>
        <translation>Die Datei konnte nicht vollständig gelesen oder dekodiert werden. Sie ist vielleicht beschädigt oder hat ein nicht unterstütztes Format. Sie ist möglicherweise nur teilweise geladen.</translation>
    </message>
    <message>
        <source>File too large</source>
        <translation>Datei zu groß</translation>
    </message>
    <message>
        <source>This program needs to load the whole audio file into memory.  This file is too large to be loaded.</source>
        <translation>Dieses Programm muss die ganze Audiodatei in den Speicher laden.  Diese Datei ist zu groß dafür.</translation>
    </message>
    <message>
        <source>WAV audio, 24-bit (*.wav)</source>
        <translation>WAV-Audio, 24 Bit (*.wav)</translation>
    </message>
    <message>
        <source>Ogg Opus audio (*.opus)</source>
        <translation>Ogg-Opus-Audio (*.opus)</translation>
    </message>
    <message>
        <source>Settings cannot be saved</source>
        <translation>Einstellungen können nicht gespeichert werden</translation>
    </message>
    <message>
        <source>Your settings cannot be saved to
%1
(%2).

What you choose from now on (the audio device, the appearance, the folder of the last file opened) is kept only until the program ends.</source>
        <translation>Ihre Einstellungen können nicht in
%1
gespeichert werden (%2).

Was Sie von nun an wählen (das Audiogerät, das Aussehen, den Ordner der zuletzt geöffneten Datei), bleibt nur bis zum Ende des Programms erhalten.</translation>
    </message>
    <message>
        <source>Sound server went away</source>
        <translation>Soundserver nicht mehr da</translation>
    </message>
    <message>
        <source>The sound server that the audio device played through went away, and playback has stopped.

To reconnect, choose the device again in the device menu (under the detailed options).</source>
        <translation>Der Soundserver, über den das Audiogerät wiedergab, ist nicht mehr da, und die Wiedergabe wurde angehalten.

Zum erneuten Verbinden das Gerät im Gerätemenü (unter den erweiterten Einstellungen) noch einmal wählen.</translation>
    </message>
</context>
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
    <message>
        <source>Audio file to open (supported: %1).</source>
        <translation>Zu öffnende Audiodatei (unterstützt: %1).</translation>
    </message>
    <message>
        <source>
Varnule Audio is a convenient and flexible interactive utility for
changing the speed and pitch of audio recordings.

Copyright %1 Trevanth Ltd. Made for people who practise with recordings.</source>
        <translation>
Varnule Audio ist ein bequemes und vielseitiges interaktives Werkzeug,
mit dem sich Tempo und Tonhöhe von Aufnahmen ändern lassen.

Copyright %1 Trevanth Ltd. Gemacht für Menschen, die mit Aufnahmen üben.</translation>
    </message>
</context>
</TS>
