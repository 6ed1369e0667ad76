{ Velmora for Delphi and Free Pascal: the library's five functions in one unit, for both
  compilers (Free Pascal in its objfpc or delphi mode).

      uses Velmora;
      Velmora.SetUserText('alice');
      Ciphertext := Velmora.Encrypt(UTF8String(Text));
      Text := string(Velmora.Decrypt(Ciphertext));

  Texts go in and come out as UTF8String, whose bytes cross unchanged: the library takes UTF-8,
  and another encoding gives another ciphertext of the same non-ASCII text. In Delphi 2009 and
  later, string is UTF-16 and UTF8String(S) converts it. In Free Pascal, string holds bytes in
  the system's code page (UTF-8 on Linux): a Unix program needs the cwstring unit among its
  uses for these conversions to know that code page, and must not call UTF8Encode on a string
  that already holds UTF-8 (the bytes are then encoded twice and give another ciphertext).

  Each encrypt and decrypt is kept together with its getter under a critical section of this
  unit, since the library keeps only the process's last result of each direction. A result
  other than OK raises EVelmora (EVelmoraNotReady, EVelmoraRefused, EVelmoraOutOfMemory).
  A Free Pascal program on Unix that starts threads needs cthreads as the first of its uses.

  Where the library must lie: Velmora.dll with LibMareth.dll beside the program on Windows;
  libVelmora.so.1 where the system's loader finds it on Linux. Free Pascal links it as
  -lVelmora, which needs the development link libVelmora.so (-Fl the SDK's lib folder); the
  program then needs libVelmora.so.1 alone. }
unit Velmora;

{$IFDEF FPC}
  {$IF NOT DEFINED(FPC_DELPHI) AND NOT DEFINED(FPC_OBJFPC)}
    {$MODE OBJFPC}
  {$IFEND}
  {$H+}
{$ENDIF}

interface

uses
  SysUtils, SyncObjs;

const
  VelmoraOk = 0;
  VelmoraNotReady = 1;
  VelmoraRefused = 2;
  VelmoraOutOfMemory = 3;
  VelmoraMaxTextBytes = 4096;
  VelmoraMaxCiphertextLength = 8224;

type
  { A result other than OK; ResultCode is the library's code, the message says what to do. }
  EVelmora = class(Exception)
  private
    FResultCode: Integer;
  public
    constructor CreateResult(AResultCode: Integer; const Call: string);
    property ResultCode: Integer read FResultCode;
  end;
  EVelmoraNotReady = class(EVelmora);
  EVelmoraRefused = class(EVelmora);
  EVelmoraOutOfMemory = class(EVelmora);

{ Sets the user text that, with the device identifier, makes the key. }
procedure SetUserText(const UserText: UTF8String);
{ Encrypts a text of up to VelmoraMaxTextBytes bytes into upper-case hexadecimal. }
function Encrypt(const Text: UTF8String): UTF8String;
{ Decrypts a ciphertext (either case) into the text's bytes. A ciphertext made under another
  key gives meaningless bytes, not an error. }
function Decrypt(const Ciphertext: UTF8String): UTF8String;

implementation

const
{$IFDEF MSWINDOWS}
  VelmoraLibrary = 'Velmora.dll';
{$ELSE}
  VelmoraLibrary = 'libVelmora.so.1';
{$ENDIF}

{ Integer is 32 bits in both compilers on every platform, as the library's int is. }
function KVX_SetUserInfo(UserText: PAnsiChar): Integer; cdecl; external VelmoraLibrary;
function KVX_EncodeAESCBC(Length: PInteger; Text: PAnsiChar): Integer; cdecl; external VelmoraLibrary;
function KVX_GetEncodedData(Buffer: PAnsiChar): Integer; cdecl; external VelmoraLibrary;
function KVX_DecodeAESCBC(Length: PInteger; HexText: PAnsiChar): Integer; cdecl; external VelmoraLibrary;
function KVX_GetDecodedData(Buffer: PAnsiChar): Integer; cdecl; external VelmoraLibrary;

var
  EncodeLock: TCriticalSection;
  DecodeLock: TCriticalSection;

function Describe(ResultCode: Integer): string;
begin
  case ResultCode of
    VelmoraNotReady:
      Result := 'not ready: set a user text first (Velmora.SetUserText), and make sure this machine has a ' +
        'device identifier (`velmora device-id` prints it)';
    VelmoraRefused:
      Result := 'refused: the user text is empty, the text is over 4096 bytes or the ciphertext over 8224 ' +
        'characters, or the text holds a zero byte';
    VelmoraOutOfMemory:
      Result := 'memory ran out inside the library; nothing changed, the call may be tried again';
  else
    Result := 'result ' + IntToStr(ResultCode) + ', unknown to this unit: is the library newer than it?';
  end;
end;

constructor EVelmora.CreateResult(AResultCode: Integer; const Call: string);
begin
  inherited Create(Call + ': ' + Describe(AResultCode));
  FResultCode := AResultCode;
end;

procedure Check(ResultCode: Integer; const Call: string);
begin
  case ResultCode of
    VelmoraOk:
      Exit;
    VelmoraNotReady:
      raise EVelmoraNotReady.CreateResult(ResultCode, Call);
    VelmoraRefused:
      raise EVelmoraRefused.CreateResult(ResultCode, Call);
    VelmoraOutOfMemory:
      raise EVelmoraOutOfMemory.CreateResult(ResultCode, Call);
  else
    raise EVelmora.CreateResult(ResultCode, Call);
  end;
end;

{ The library reads up to the first zero byte: a text holding one would be cut there and come
  back shorter, so it is refused here instead. }
procedure CheckNoZeroByte(const Text: UTF8String; const Call: string);
begin
  if Pos(AnsiChar(#0), Text) > 0 then
    raise EVelmoraRefused.CreateResult(VelmoraRefused, Call);
end;

{ One call that reports a result's length, then its getter, with no other thread's call of the
  same direction in between. }
function RunAndGet(Decoding: Boolean; const Input: UTF8String; const RunName, GetName: string): UTF8String;
var
  Lock: TCriticalSection;
  ResultLength: Integer;
  Buffer: UTF8String;
begin
  CheckNoZeroByte(Input, RunName);
  Buffer := '';
  if Decoding then
    Lock := DecodeLock
  else
    Lock := EncodeLock;
  ResultLength := 0;
  Lock.Acquire;
  try
    if Decoding then
      Check(KVX_DecodeAESCBC(@ResultLength, PAnsiChar(Input)), RunName)
    else
      Check(KVX_EncodeAESCBC(@ResultLength, PAnsiChar(Input)), RunName);
    { The length counts the terminating zero byte, which the getter writes too. }
    if ResultLength < 1 then
      ResultLength := 1;
    SetLength(Buffer, ResultLength);
    if Decoding then
      Check(KVX_GetDecodedData(PAnsiChar(@Buffer[1])), GetName)
    else
      Check(KVX_GetEncodedData(PAnsiChar(@Buffer[1])), GetName);
  finally
    Lock.Release;
  end;
  SetLength(Buffer, ResultLength - 1);
  Result := Buffer;
end;

procedure SetUserText(const UserText: UTF8String);
begin
  CheckNoZeroByte(UserText, 'KVX_SetUserInfo');
  Check(KVX_SetUserInfo(PAnsiChar(UserText)), 'KVX_SetUserInfo');
end;

function Encrypt(const Text: UTF8String): UTF8String;
begin
  Result := RunAndGet(False, Text, 'KVX_EncodeAESCBC', 'KVX_GetEncodedData');
end;

function Decrypt(const Ciphertext: UTF8String): UTF8String;
begin
  Result := RunAndGet(True, Ciphertext, 'KVX_DecodeAESCBC', 'KVX_GetDecodedData');
end;

initialization
  EncodeLock := TCriticalSection.Create;
  DecodeLock := TCriticalSection.Create;

finalization
  EncodeLock.Free;
  DecodeLock.Free;

end.
