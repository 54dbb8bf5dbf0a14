@echo off
rem Plays Tessarock on this computer: starts the local game server with a
rem generated map and three computer players on each side, then the client,
rem connected to it. The client runs in the folder "play" (its own config.ini,
rem logs and screenshots, made on the first run), whose server list, news and
rem LAN search point at that server: after leaving a game the browser lists
rem it, and Refresh and a click join again. Closing the client stops the server.
rem Options are passed to the server, e.g.  play.bat --seed 7 --mode tc --bots 10
setlocal
cd /d "%~dp0"
set PORT=32887
set LIST_PORT=32886

if not exist play\config.ini (
  for %%f in (fonts png wav kv6) do xcopy /e /i /q /y %%f play\%%f >nul
  copy /y config.ini play\config.ini >nul
  >>play\config.ini echo.
  >>play\config.ini echo [client]
  >>play\config.ini echo serverlist_host = 127.0.0.1:%LIST_PORT%
  >>play\config.ini echo web_host = 127.0.0.1:%LIST_PORT%
  >>play\config.ini echo lan_broadcast = 127.0.0.1
)

if exist play\server.log del play\server.log
start "Tessarock local server" /min cmd /c tessarock-server.exe --port %PORT% --http %LIST_PORT% --bots 6 --bot-skill 1 %* ^> play\server.log 2^>^&1

rem The server says "listening on" once it takes players (making the map takes a moment).
set tries=0
:wait
findstr /b /c:"listening on" play\server.log >nul 2>nul && goto ready
set /a tries+=1
if %tries% geq 120 goto failed
ping -n 2 127.0.0.1 >nul
goto wait

:ready
pushd play
..\tessarock.exe -vxw://127.0.0.1:%PORT%
popd
taskkill /fi "WINDOWTITLE eq Tessarock local server*" >nul 2>nul
exit /b 0

:failed
echo The local server did not start:
type play\server.log
pause
exit /b 1
