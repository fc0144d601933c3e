$wdiDir = Join-Path $env:SystemRoot ('Temp\hvn-wdi-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
$out = 'C:\Users\Ann O’’Neil''; calc; ''\AppData\Local\Temp\hvn-bootloader-driver-4242-output.txt'
$a = '-v 0x0483 -p 0xdf11 -t 0 -n "STM32 BOOTLOADER"' + ' -d "' + $wdiDir + '" -l 1 -o 30000'
try {
$p = Start-Process -FilePath 'C:\Program Files\HVN Duziro Configurator\wdi-simple.exe' -ArgumentList $a -NoNewWindow -PassThru -RedirectStandardOutput ($out + '.1') -RedirectStandardError ($out + '.2')
$null = $p.Handle
if ($p.WaitForExit(120000)) { $c = $p.ExitCode } else { & taskkill.exe /PID $p.Id /T /F *> $null; $c = -7; Add-Content -LiteralPath $out -Encoding ASCII -Value 'wdi-simple did not finish in 120 s and was stopped' }
} catch { Add-Content -LiteralPath $out -Encoding ASCII -Value "wdi-simple did not start: $_"; $c = -99 }
foreach ($f in ($out + '.1'), ($out + '.2')) { if (Test-Path -LiteralPath $f) { Get-Content -LiteralPath $f | Add-Content -LiteralPath $out -Encoding ASCII; Remove-Item -LiteralPath $f -Force -ErrorAction SilentlyContinue } }
Remove-Item -LiteralPath $wdiDir -Recurse -Force -ErrorAction SilentlyContinue
exit $c
