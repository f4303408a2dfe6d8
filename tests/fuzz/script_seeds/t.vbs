WScript.Echo "hi"
