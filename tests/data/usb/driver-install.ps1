$wdiDir = Join-Path $env:SystemRoot ('Temp\hvn-wdi-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
$log = 'C:\Users\Ann O’’Neil''; calc; ''\AppData\Local\Temp\hvn-driver-install-4242.txt'
$out = 'C:\Users\Ann O’’Neil''; calc; ''\AppData\Local\Temp\hvn-driver-install-4242-output.txt'
$code = 0
Add-Content -LiteralPath $log -Encoding ASCII -Value 'step 1'
$a = '-v 0x0483 -p 0xa575 -i 0 -t 0 -n "HVN Duziro"' + ' -d "' + $wdiDir + '" -l 1 -o 30000'
try {
$p = Start-Process -FilePath 'C:\Program Files\HVN Duziro Configurator\wdi-simple.exe' -ArgumentList $a -NoNewWindow -PassThru -RedirectStandardOutput ($out + '.1') -RedirectStandardError ($out + '.2')
$null = $p.Handle
if ($p.WaitForExit(120000)) { $c = $p.ExitCode } else { & taskkill.exe /PID $p.Id /T /F *> $null; $c = -7; Add-Content -LiteralPath $out -Encoding ASCII -Value 'wdi-simple did not finish in 120 s and was stopped' }
} catch { Add-Content -LiteralPath $out -Encoding ASCII -Value "wdi-simple did not start: $_"; $c = -99 }
foreach ($f in ($out + '.1'), ($out + '.2')) { if (Test-Path -LiteralPath $f) { Get-Content -LiteralPath $f | Add-Content -LiteralPath $out -Encoding ASCII; Remove-Item -LiteralPath $f -Force -ErrorAction SilentlyContinue } }
Add-Content -LiteralPath $log -Encoding ASCII -Value "exit 1 $c"
if ($c -ne 0) { $code = $c }
Add-Content -LiteralPath $log -Encoding ASCII -Value 'step 2'
$a = '-v 0x0483 -p 0xffff -t 0 -n "HVN Duziro DFU"' + ' -d "' + $wdiDir + '" -l 1 -o 30000'
try {
$p = Start-Process -FilePath 'C:\Program Files\HVN Duziro Configurator\wdi-simple.exe' -ArgumentList $a -NoNewWindow -PassThru -RedirectStandardOutput ($out + '.1') -RedirectStandardError ($out + '.2')
$null = $p.Handle
if ($p.WaitForExit(120000)) { $c = $p.ExitCode } else { & taskkill.exe /PID $p.Id /T /F *> $null; $c = -7; Add-Content -LiteralPath $out -Encoding ASCII -Value 'wdi-simple did not finish in 120 s and was stopped' }
} catch { Add-Content -LiteralPath $out -Encoding ASCII -Value "wdi-simple did not start: $_"; $c = -99 }
foreach ($f in ($out + '.1'), ($out + '.2')) { if (Test-Path -LiteralPath $f) { Get-Content -LiteralPath $f | Add-Content -LiteralPath $out -Encoding ASCII; Remove-Item -LiteralPath $f -Force -ErrorAction SilentlyContinue } }
Add-Content -LiteralPath $log -Encoding ASCII -Value "exit 2 $c"
if ($c -ne 0) { $code = $c }
Remove-Item -LiteralPath $wdiDir -Recurse -Force -ErrorAction SilentlyContinue
exit $code
