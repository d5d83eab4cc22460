<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>unfurl::desktop::DesktopFrontEnd</name>
    <message>
        <source>Unfurl quits once the running request is done.</source>
        <translation>Unfurl wird beendet, sobald der laufende Auftrag erledigt ist.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Unpacking %1</source>
        <translation>%1 wird entpackt</translation>
    </message>
    <message>
        <source>No archive type matches the name of %1, so it was not opened.</source>
        <translation>Kein Archivtyp passt zum Namen von %1, die Datei wurde daher nicht geöffnet.</translation>
    </message>
    <message>
        <source>No archive type matches the names of these files, so they were not opened:
%1</source>
        <translation>Kein Archivtyp passt zu den Namen dieser Dateien, sie wurden daher nicht geöffnet:
%1</translation>
    </message>
    <message>
        <source>There is no compression service “%1”. The services are: %2.</source>
        <translation>Es gibt keinen Komprimierdienst „%1“. Die Dienste sind: %2.</translation>
    </message>
    <message>
        <source>No files were given to compress.</source>
        <translation>Es wurden keine Dateien zum Komprimieren angegeben.</translation>
    </message>
    <message numerus="yes">
        <source>Compressing %1 and %n more</source>
        <translation>
            <numerusform>%1 und %n weitere Datei werden komprimiert</numerusform>
            <numerusform>%1 und %n weitere Dateien werden komprimiert</numerusform>
        </translation>
    </message>
    <message>
        <source>Compressing %1</source>
        <translation>%1 wird komprimiert</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::FileDialogOpenPanel</name>
    <message>
        <source>Archives (%1)</source>
        <translation>Archive (%1)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Open Archive</source>
        <translation>Archiv öffnen</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::InfoPanelWindow</name>
    <message>
        <source>Supported types</source>
        <translation>Unterstützte Typen</translation>
    </message>
    <message>
        <source>Unfurl: Supported Types</source>
        <translation>Unfurl: Unterstützte Typen</translation>
    </message>
    <message>
        <source>Unfurl version %@</source>
        <translation>Unfurl-Version %@</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::MainWindow</name>
    <message>
        <source>&amp;About Unfurl</source>
        <translation>&amp;Über Unfurl</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Open…</source>
        <translation>Ö&amp;ffnen…</translation>
    </message>
    <message>
        <source>&amp;Preferences…</source>
        <translation>&amp;Einstellungen…</translation>
    </message>
    <message>
        <source>&amp;Supported Types…</source>
        <translation>&amp;Unterstützte Typen…</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Drop archives here to unpack them,
or choose File ▸ Open…</source>
        <translation>Archive hier ablegen, um sie zu entpacken,
oder Datei ▸ Öffnen… wählen</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::Notice</name>
    <message>
        <source>Copy Path</source>
        <translation>Pfad kopieren</translation>
    </message>
    <message>
        <source>No file manager could show %1</source>
        <translation>Kein Dateimanager konnte %1 zeigen</translation>
    </message>
    <message>
        <source>Unpacked %1</source>
        <translation>%1 entpackt</translation>
    </message>
    <message>
        <source>Made %1</source>
        <translation>%1 erstellt</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Zeigen</translation>
    </message>
    <message>
        <source>Could not unpack %1</source>
        <translation>%1 konnte nicht entpackt werden</translation>
    </message>
    <message>
        <source>Could not make %1</source>
        <translation>%1 konnte nicht erstellt werden</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Unpacking %1 was stopped.</source>
        <translation>Das Entpacken von %1 wurde abgebrochen.</translation>
    </message>
    <message>
        <source>Making %1 was stopped.</source>
        <translation>Das Erstellen von %1 wurde abgebrochen.</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::PreferencesWindow</name>
    <message>
        <source>Choose the directory to unpack into</source>
        <translation>Das Verzeichnis wählen, in das entpackt wird</translation>
    </message>
    <message>
        <source>Unfurl: Preferences</source>
        <translation>Unfurl: Einstellungen</translation>
    </message>
    <message>
        <source>Delete unpacked files on quit</source>
        <translation>Entpackte Dateien beim Beenden löschen</translation>
    </message>
    <message>
        <source>Show each command before it runs (Debug)</source>
        <translation>Jeden Befehl vor dem Ausführen zeigen (Debug)</translation>
    </message>
    <message>
        <source>Run the commands (RunTask)</source>
        <translation>Die Befehle ausführen (RunTask)</translation>
    </message>
    <message>
        <source>Unpack next to the archive, not into the working directory</source>
        <translation>Neben dem Archiv entpacken, nicht im Arbeitsverzeichnis</translation>
    </message>
    <message>
        <source>Browse…</source>
        <translation>Durchsuchen…</translation>
    </message>
    <message>
        <source>The working directory is made inside this directory; a new one takes effect at the next start.</source>
        <translation>Das Arbeitsverzeichnis wird in diesem Verzeichnis angelegt; ein neues gilt ab dem nächsten Start.</translation>
    </message>
    <message>
        <source>Unpack into:</source>
        <translation>Entpacken nach:</translation>
    </message>
    <message>
        <source>The settings could not be saved to %1.</source>
        <translation>Die Einstellungen konnten nicht in %1 gespeichert werden.</translation>
    </message>
    <message>
        <source>“%1” is not an existing directory given by its full path; the setting is unchanged.</source>
        <translation>„%1“ ist kein vorhandenes, mit vollem Pfad angegebenes Verzeichnis; die Einstellung bleibt unverändert.</translation>
    </message>
    <message>
        <source>Unpack into</source>
        <translation>Entpacken nach</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::ProgressMonitor</name>
    <message>
        <source>Working…</source>
        <translation>In Arbeit…</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::ProgressWindow</name>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Running for %1:%2</source>
        <translation>Läuft seit %1:%2</translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation>Wird abgebrochen…</translation>
    </message>
    <message>
        <source>%1 – Unfurl</source>
        <translation>%1 – Unfurl</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>%1/s, %2 left</source>
        <translation>%1/s, noch %2</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>Cancel the running command?</source>
        <translation>Den laufenden Befehl abbrechen?</translation>
    </message>
    <message>
        <source>What it has unpacked or written so far is removed.</source>
        <translation>Was er bisher entpackt oder geschrieben hat, wird entfernt.</translation>
    </message>
    <message>
        <source>Cancel Command</source>
        <translation>Befehl abbrechen</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::ReportWindow</name>
    <message>
        <source>The command&apos;s trace</source>
        <translation>Die Ablaufverfolgung des Befehls</translation>
    </message>
    <message>
        <source>The tool&apos;s report</source>
        <translation>Der Bericht des Werkzeugs</translation>
    </message>
    <message>
        <source>What failed</source>
        <translation>Was fehlschlug</translation>
    </message>
    <message>
        <source>Unfurl: Error</source>
        <translation>Unfurl: Fehler</translation>
    </message>
    <message>
        <source>Unfurl: Debug Trace</source>
        <translation>Unfurl: Ablaufprotokoll</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::RequestListModel</name>
    <message>
        <source>Failed: %1</source>
        <translation>Fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Wartet</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Läuft</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Not run</source>
        <translation>Nicht ausgeführt</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Unpack %1</source>
        <translation>%1 entpacken</translation>
    </message>
    <message>
        <source>Make %1</source>
        <translation>%1 erstellen</translation>
    </message>
    <message>
        <source>Make %1 (%2)</source>
        <translation>%1 erstellen (%2)</translation>
    </message>
    <message>
        <source>Request</source>
        <translation>Auftrag</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>Ausgang</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::RequestListView</name>
    <message>
        <source>Requests</source>
        <translation>Aufträge</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Zeigen</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Pfad kopieren</translation>
    </message>
    <message>
        <source>Report…</source>
        <translation>Bericht…</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::RequestReportWindow</name>
    <message>
        <source>Unfurl: Report on %1</source>
        <translation>Unfurl: Bericht zu %1</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::RequiredTypeSaveDialog</name>
    <message>
        <source>*.%1 archive (*.%1)</source>
        <translation>*.%1-Archiv (*.%1)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::SupportedTypesModel</name>
    <message>
        <source>yes</source>
        <translation>ja</translation>
    </message>
    <message>
        <source>no</source>
        <translation>nein</translation>
    </message>
    <message>
        <source>Extension</source>
        <translation>Endung</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Programme</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>Installiert</translation>
    </message>
    <message>
        <source>Comments</source>
        <translation>Kommentar</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::PasswordDialog</name>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Password for %1</source>
        <translation>Passwort für %1</translation>
    </message>
    <message>
        <source>Wrong password</source>
        <translation>Falsches Passwort</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>Passwort zeigen</translation>
    </message>
    <message>
        <source>The tool that opens this archive takes the password on its command line: other users of this computer can see it while the tool runs.</source>
        <translation>Das Programm, das dieses Archiv öffnet, nimmt das Passwort auf seiner Befehlszeile: andere Benutzer dieses Computers können es sehen, solange das Programm läuft.</translation>
    </message>
    <message>
        <source>Hand the tool the password even so</source>
        <translation>Dem Programm das Passwort trotzdem geben</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::NewPasswordDialog</name>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Encrypt %1</source>
        <translation>%1 verschlüsseln</translation>
    </message>
    <message>
        <source>Password for %1</source>
        <translation>Passwort für %1</translation>
    </message>
    <message>
        <source>Repeat the password</source>
        <translation>Passwort wiederholen</translation>
    </message>
    <message>
        <source>The passwords do not match</source>
        <translation>Die Passwörter stimmen nicht überein</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>Passwort zeigen</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::FileDialogSavePanel</name>
    <message>
        <source>Encrypt with a password</source>
        <translation>Mit einem Passwort verschlüsseln</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::AboutDialog</name>
    <message>
        <source>About Unfurl</source>
        <translation>Über Unfurl</translation>
    </message>
    <message>
        <source>Supported Types…</source>
        <translation>Unterstützte Typen…</translation>
    </message>
    <message>
        <source>Tools in use</source>
        <translation>Verwendete Werkzeuge</translation>
    </message>
    <message>
        <source>Tools in use:</source>
        <translation>Verwendete Werkzeuge:</translation>
    </message>
    <message>
        <source>Unfurl %1</source>
        <translation>Unfurl %1</translation>
    </message>
    <message>
        <source>Unpacks archives and encoded files, and makes archives, with the command-line tools installed.</source>
        <translation>Entpackt Archive und kodierte Dateien und legt Archive an, mit den installierten Kommandozeilenwerkzeugen.</translation>
    </message>
    <message>
        <source>© 2026 The Unfurl developers. Free software under the GNU General Public License, version 3 or later (GPL-3.0-or-later).</source>
        <translation>© 2026 Die Unfurl-Entwickler. Freie Software unter der GNU General Public License, Version 3 oder später (GPL-3.0-or-later).</translation>
    </message>
</context>
<context>
    <name>unfurl::desktop::CompressDialog</name>
    <message numerus="yes">
        <source>Compress %1 and %n more</source>
        <translation>
            <numerusform>%1 und %n weiteres Objekt komprimieren</numerusform>
            <numerusform>%1 und %n weitere Objekte komprimieren</numerusform>
        </translation>
    </message>
    <message>
        <source>Compress %1</source>
        <translation>%1 komprimieren</translation>
    </message>
    <message>
        <source>Archive name</source>
        <translation>Name des Archivs</translation>
    </message>
    <message>
        <source>&amp;Name:</source>
        <translation>&amp;Name:</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Wählen…</translation>
    </message>
    <message>
        <source>Choose the folder</source>
        <translation>Den Ordner wählen</translation>
    </message>
    <message>
        <source>&amp;Folder:</source>
        <translation>&amp;Ordner:</translation>
    </message>
    <message>
        <source>Kind of archive</source>
        <translation>Art des Archivs</translation>
    </message>
    <message>
        <source>&amp;Kind:</source>
        <translation>&amp;Art:</translation>
    </message>
    <message>
        <source>&amp;Encrypt with a password</source>
        <translation>Mit einem Passwort &amp;verschlüsseln</translation>
    </message>
    <message>
        <source>&amp;Split into volumes of</source>
        <translation>In &amp;Teile aufteilen zu je</translation>
    </message>
    <message>
        <source>Volume size</source>
        <translation>Größe der Teile</translation>
    </message>
    <message>
        <source>Unit of the volume size</source>
        <translation>Einheit der Teilgröße</translation>
    </message>
    <message>
        <source>KiB</source>
        <translation>KiB</translation>
    </message>
    <message>
        <source>MiB</source>
        <translation>MiB</translation>
    </message>
    <message>
        <source>GiB</source>
        <translation>GiB</translation>
    </message>
    <message>
        <source>Compress</source>
        <translation>Komprimieren</translation>
    </message>
    <message>
        <source>Choose the Folder</source>
        <translation>Den Ordner wählen</translation>
    </message>
    <message>
        <source>Archives of this kind cannot be encrypted.</source>
        <translation>Archive dieser Art können nicht verschlüsselt werden.</translation>
    </message>
    <message>
        <source>Archives of this kind cannot be split into volumes.</source>
        <translation>Archive dieser Art können nicht in Teile aufgeteilt werden.</translation>
    </message>
    <message>
        <source>Give the archive a name.</source>
        <translation>Geben Sie dem Archiv einen Namen.</translation>
    </message>
    <message>
        <source>A name cannot hold a slash (/): choose the folder below.</source>
        <translation>Ein Name kann keinen Schrägstrich (/) enthalten: wählen Sie den Ordner darunter.</translation>
    </message>
    <message>
        <source>“%1” cannot be the name of a file.</source>
        <translation>„%1“ kann nicht der Name einer Datei sein.</translation>
    </message>
    <message>
        <source>Give the folder as a whole path, from “/”.</source>
        <translation>Geben Sie den Ordner als ganzen Pfad an, ab „/“.</translation>
    </message>
    <message>
        <source>There is no folder “%1”.</source>
        <translation>Es gibt keinen Ordner „%1“.</translation>
    </message>
    <message>
        <source>“%1” is a folder: choose another name.</source>
        <translation>„%1“ ist ein Ordner: wählen Sie einen anderen Namen.</translation>
    </message>
    <message>
        <source>Replace the Archive?</source>
        <translation>Das Archiv ersetzen?</translation>
    </message>
    <message>
        <source>“%1” already exists in “%2”. Replace it?</source>
        <translation>„%1“ gibt es schon in „%2“. Ersetzen?</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
</context>
</TS>
