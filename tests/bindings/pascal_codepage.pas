{ Literals of a UTF-8 source that does not say so (no codepage directive, no byte-order mark):
  the unit must pass them as the UTF-8 they are. Prints, one a line: that it started, the
  ciphertext of 'Grüße, world' under the user text 'Jürgen' by a key and by the unit-level
  calls, and the byte length of each decrypted text (14). Built with VELMORA_DYNAMIC, a missing
  library is an EVelmoraNotLoaded, printed as "not loaded: MESSAGE" after the program started.
  On Windows such a source is read in the ANSI code page, which velmora_utf8.inc refuses. }
program pascal_codepage;

{$IFDEF FPC}
  {$IF NOT DEFINED(FPC_DELPHI)}{$MODE OBJFPC}{$IFEND}
  {$H+}
{$ENDIF}

uses
  SysUtils, Velmora;

{$I velmora_utf8.inc}

var
  Key: TVelmoraKey;
  Ciphertext: UTF8String;
begin
  WriteLn('started');
  try
    Key := TVelmoraKey.Create('Jürgen');
    try
      Ciphertext := Key.Encrypt('Grüße, world');
      WriteLn(Ciphertext);
      WriteLn(Length(Key.Decrypt(Ciphertext)));
    finally
      Key.Free;
    end;
    SetUserText('Jürgen');
    Ciphertext := Encrypt('Grüße, world');
    WriteLn(Ciphertext);
    WriteLn(Length(Decrypt(Ciphertext)));
  except
    on E: EVelmoraNotLoaded do
    begin
      WriteLn('not loaded: ', E.Message);
      ExitCode := 3;
    end;
  end;
end.
