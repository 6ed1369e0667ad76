{ Velmora for Delphi and Free Pascal: the library's keys in one unit, for both compilers (Free
  Pascal in its objfpc or delphi mode).

      uses Velmora;
      Key := TVelmoraKey.Create('alice');
      try
        Ciphertext := Key.Encrypt(UTF8String(Text));
        Text := string(Key.Decrypt(Ciphertext));
      finally
        Key.Free;
      end;

  A TVelmoraKey is made once from its user text and never changes: any number of threads may use
  one key, and any number of keys may live at once, with no lock here or in the library, and
  nothing they do touches another user of the library in the same process (another package, a
  plugin). Freeing a key wipes its material in the library; free it only when no thread uses it
  any more. The unit-level calls of 1.0 (SetUserText, Encrypt, Decrypt) remain, over a key that
  SetUserText makes.

  Texts go in and come out as UTF8String, whose bytes cross unchanged: the library takes UTF-8,
  and another encoding gives another ciphertext of the same non-ASCII text. In Delphi 2009 and
  later, string is UTF-16 and UTF8String(S) converts it. In Free Pascal, string holds bytes in
  the system's code page (UTF-8 on Linux): a Unix program needs the cwstring unit among its
  uses for these conversions to know that code page, and must not call UTF8Encode on a string
  that already holds UTF-8 (the bytes are then encoded twice and give another ciphertext).

  Decrypt takes only ciphertexts of its key unless told Strict = False. A result other than OK
  raises the EVelmora subclass for its code, whose message names what was refused. A Free Pascal
  program on Unix that starts threads needs cthreads as the first of its uses.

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
  SysUtils{$IFNDEF FPC}, SyncObjs{$ENDIF};

const
  VelmoraOk = 0;
  VelmoraNotReady = 1;
  VelmoraRefused = 2;
  VelmoraOutOfMemory = 3;
  VelmoraTooSmall = 4;
  VelmoraZeroByte = 5;
  VelmoraNotCiphertext = 6;
  VelmoraNotAKey = 7;
  VelmoraMaxTextBytes = 4096;
  VelmoraMaxCiphertextLength = 8224;

type
  { A result other than OK; ResultCode is the library's code, the message says what was refused
    or what to do. Each code has a class of its own. }
  EVelmora = class(Exception)
  private
    FResultCode: Integer;
  public
    constructor CreateResult(AResultCode: Integer; const Call: string; const Detail: string = '');
    property ResultCode: Integer read FResultCode;
  end;
  EVelmoraNotReady = class(EVelmora);
  EVelmoraRefused = class(EVelmora);
  { A refusal of its own code: the text holds a zero byte, which would end it on the way back. }
  EVelmoraZeroByte = class(EVelmoraRefused);
  EVelmoraOutOfMemory = class(EVelmora);
  EVelmoraTooSmall = class(EVelmora);
  EVelmoraNotCiphertext = class(EVelmora);
  EVelmoraNotAKey = class(EVelmora);

  { A key made from this machine's device identifier and a user text. }
  TVelmoraKey = class
  private
    FHandle: Pointer;
  public
    constructor Create(const UserText: UTF8String);
    destructor Destroy; override;
    { Encrypts a text of up to VelmoraMaxTextBytes bytes into upper-case hexadecimal. }
    function Encrypt(const Text: UTF8String): UTF8String;
    { Decrypts a ciphertext (either case) into the text's bytes. Strict takes only ciphertexts
      this key makes (EVelmoraNotCiphertext for anything else); not Strict reads any characters
      two at a time, and another key's ciphertext gives meaningless bytes, not an error. }
    function Decrypt(const Ciphertext: UTF8String; Strict: Boolean = True): UTF8String;
  end;

{ Makes the key of the unit-level Encrypt and Decrypt from a user text; on an error the previous
  key stays in force. }
procedure SetUserText(const UserText: UTF8String);
{ TVelmoraKey.Encrypt and Decrypt with the key of the last SetUserText. }
function Encrypt(const Text: UTF8String): UTF8String;
function Decrypt(const Ciphertext: UTF8String; Strict: Boolean = True): UTF8String;
{ The loaded library's version as MAJOR * 10000 + MINOR * 100 + PATCH (10000 is 1.0.0). }
function LibraryVersion: Integer;

implementation

const
{$IFDEF MSWINDOWS}
  VelmoraLibrary = 'Velmora.dll';
{$ELSE}
  VelmoraLibrary = 'libVelmora.so.1';
{$ENDIF}
  DecodeStrict = 1;

{ Integer is 32 bits in both compilers on every platform, as the library's int is; NativeUInt is
  size_t. }
function KVX_CreateKey(out Key: Pointer; UserText: PAnsiChar; UserTextLength: NativeUInt): Integer; cdecl;
  external VelmoraLibrary;
function KVX_EncodeWithKey(Key: Pointer; Text: PAnsiChar; TextLength: NativeUInt; Buffer: PAnsiChar;
  BufferSize: NativeUInt; out ResultLength: NativeUInt): Integer; cdecl; external VelmoraLibrary;
function KVX_DecodeWithKey(Key: Pointer; HexText: PAnsiChar; HexLength: NativeUInt; Flags: Cardinal;
  Buffer: PAnsiChar; BufferSize: NativeUInt; out ResultLength: NativeUInt): Integer; cdecl; external VelmoraLibrary;
function KVX_DestroyKey(Key: Pointer): Integer; cdecl; external VelmoraLibrary;
function KVX_GetVersion: Integer; cdecl; external VelmoraLibrary;

var
  { The key of the last SetUserText, a handle of the library's. }
  CurrentKey: Pointer = nil;

function Describe(ResultCode: Integer): string;
begin
  case ResultCode of
    VelmoraNotReady:
      Result := 'not ready: this machine has no device identifier (`velmora device-id` says why), or no ' +
        'user text was set yet (Velmora.SetUserText)';
    VelmoraRefused:
      Result := 'refused: the user text is empty, the text is over 4096 bytes or the ciphertext over 8224 ' +
        'characters';
    VelmoraOutOfMemory:
      Result := 'memory ran out inside the library; nothing changed, the call may be tried again';
    VelmoraTooSmall:
      Result := 'the library asked for a larger buffer twice: is it the library this unit is for?';
    VelmoraZeroByte:
      Result := 'refused: the text holds a zero byte';
    VelmoraNotCiphertext:
      Result := 'not a ciphertext of this key: not whole blocks of 32 hexadecimal digits, or made under ' +
        'another key or damaged (Decrypt(Ciphertext, False) reads it anyway)';
    VelmoraNotAKey:
      Result := 'the key is not alive in the library (freed, or its state was released at exit)';
  else
    Result := 'result ' + IntToStr(ResultCode) + ', unknown to this unit: is the library newer than it?';
  end;
end;

constructor EVelmora.CreateResult(AResultCode: Integer; const Call: string; const Detail: string);
begin
  if Detail <> '' then
    inherited Create(Call + ': ' + Detail)
  else
    inherited Create(Call + ': ' + Describe(AResultCode));
  FResultCode := AResultCode;
end;

{ Detail, when given, replaces the message of a refusal or of not being ready. }
procedure Check(ResultCode: Integer; const Call: string; const Detail: string = '');
begin
  case ResultCode of
    VelmoraOk:
      Exit;
    VelmoraNotReady:
      raise EVelmoraNotReady.CreateResult(ResultCode, Call, Detail);
    VelmoraRefused:
      raise EVelmoraRefused.CreateResult(ResultCode, Call, Detail);
    VelmoraOutOfMemory:
      raise EVelmoraOutOfMemory.CreateResult(ResultCode, Call);
    VelmoraTooSmall:
      raise EVelmoraTooSmall.CreateResult(ResultCode, Call);
    VelmoraZeroByte:
      raise EVelmoraZeroByte.CreateResult(ResultCode, Call);
    VelmoraNotCiphertext:
      raise EVelmoraNotCiphertext.CreateResult(ResultCode, Call);
    VelmoraNotAKey:
      raise EVelmoraNotAKey.CreateResult(ResultCode, Call);
  else
    raise EVelmora.CreateResult(ResultCode, Call);
  end;
end;

{ One encode or decode with a key's handle into a buffer of the size expected, and a second into
  one of the size the library asks for if that was too small: the result code, and the output
  without its zero byte on OK. }
function Run(Handle: Pointer; Decoding, Strict: Boolean; const Input: UTF8String; out Output: UTF8String): Integer;
var
  Size, Needed: NativeUInt;
  Attempt: Integer;
  Flags: Cardinal;
begin
  Output := '';
  Needed := 0;
  Flags := 0;
  if Strict then
    Flags := DecodeStrict;
  if Decoding then
    Size := NativeUInt(Length(Input)) div 2 + 17
  else
    Size := (NativeUInt(Length(Input)) div 16 + 1) * 32 + 1;
  Result := VelmoraTooSmall;
  for Attempt := 1 to 2 do
  begin
    SetLength(Output, Size);
    if Decoding then
      Result := KVX_DecodeWithKey(Handle, PAnsiChar(Input), Length(Input), Flags, PAnsiChar(@Output[1]), Size, Needed)
    else
      Result := KVX_EncodeWithKey(Handle, PAnsiChar(Input), Length(Input), PAnsiChar(@Output[1]), Size, Needed);
    if Result <> VelmoraTooSmall then
      Break;
    Size := Needed;
  end;
  if Result = VelmoraOk then
    SetLength(Output, Needed - 1)
  else
    Output := '';
end;

function RefusedDetail(Decoding: Boolean; const Input: UTF8String): string;
begin
  if Decoding then
    Result := 'refused: the ciphertext is ' + IntToStr(Length(Input)) + ' characters, over the ' +
      IntToStr(VelmoraMaxCiphertextLength) + ' a ciphertext may have'
  else
    Result := 'refused: the text is ' + IntToStr(Length(Input)) + ' bytes, over the ' +
      IntToStr(VelmoraMaxTextBytes) + ' a text may have';
end;

function CallName(Decoding: Boolean): string;
begin
  if Decoding then
    Result := 'KVX_DecodeWithKey'
  else
    Result := 'KVX_EncodeWithKey';
end;

function CreateHandle(const UserText: UTF8String): Pointer;
var
  Detail: string;
  ResultCode: Integer;
begin
  Result := nil;
  ResultCode := KVX_CreateKey(Result, PAnsiChar(UserText), Length(UserText));
  case ResultCode of
    VelmoraNotReady: Detail := 'not ready: this machine has no device identifier (`velmora device-id` says why)';
    VelmoraRefused: Detail := 'refused: the user text is empty';
    VelmoraZeroByte: Detail := 'refused: the user text holds a zero byte';
  else
    Detail := '';
  end;
  if ResultCode <> VelmoraOk then
    Result := nil;
  Check(ResultCode, 'KVX_CreateKey', Detail);
end;

constructor TVelmoraKey.Create(const UserText: UTF8String);
begin
  inherited Create;
  FHandle := CreateHandle(UserText);
end;

destructor TVelmoraKey.Destroy;
begin
  if FHandle <> nil then
    KVX_DestroyKey(FHandle);
  inherited Destroy;
end;

function TVelmoraKey.Encrypt(const Text: UTF8String): UTF8String;
begin
  Check(Run(FHandle, False, False, Text, Result), CallName(False), RefusedDetail(False, Text));
end;

function TVelmoraKey.Decrypt(const Ciphertext: UTF8String; Strict: Boolean): UTF8String;
begin
  Check(Run(FHandle, True, Strict, Ciphertext, Result), CallName(True), RefusedDetail(True, Ciphertext));
end;

function ExchangeCurrentKey(Handle: Pointer): Pointer;
begin
{$IFDEF FPC}
  Result := InterlockedExchange(CurrentKey, Handle);
{$ELSE}
  Result := TInterlocked.Exchange(CurrentKey, Handle);
{$ENDIF}
end;

procedure SetUserText(const UserText: UTF8String);
var
  Previous: Pointer;
begin
  Previous := ExchangeCurrentKey(CreateHandle(UserText));
  if Previous <> nil then
    KVX_DestroyKey(Previous);
end;

{ With the current key; a call that met a key SetUserText destroyed meanwhile is made again with
  the one that replaced it. }
function RunCurrent(Decoding, Strict: Boolean; const Input: UTF8String): UTF8String;
var
  Handle: Pointer;
  ResultCode: Integer;
begin
  repeat
    Handle := CurrentKey;
    if Handle = nil then
      raise EVelmoraNotReady.CreateResult(VelmoraNotReady, CallName(Decoding),
        'not ready: set a user text first (Velmora.SetUserText)');
    ResultCode := Run(Handle, Decoding, Strict, Input, Result);
  until (ResultCode <> VelmoraNotAKey) or (CurrentKey = Handle);
  Check(ResultCode, CallName(Decoding), RefusedDetail(Decoding, Input));
end;

function Encrypt(const Text: UTF8String): UTF8String;
begin
  Result := RunCurrent(False, False, Text);
end;

function Decrypt(const Ciphertext: UTF8String; Strict: Boolean): UTF8String;
begin
  Result := RunCurrent(True, Strict, Ciphertext);
end;

function LibraryVersion: Integer;
begin
  Result := KVX_GetVersion;
end;

var
  LastKey: Pointer;

finalization
  LastKey := ExchangeCurrentKey(nil);
  if LastKey <> nil then
    KVX_DestroyKey(LastKey);

end.
