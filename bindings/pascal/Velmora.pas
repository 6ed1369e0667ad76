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

  Texts come out as UTF8String and go in as UTF-8 whatever the caller holds: a UnicodeString
  (Delphi's string, a literal in a source with the directive $CODEPAGE UTF8) is encoded here; an 8-bit string
  crosses as the code page it is marked with says (UTF8String as it is; a string of the system's
  code page converted, except on Unix, where that code page is UTF-8). So on Linux a literal is
  right whatever the source's code page: in a UTF-8 source without the directive $CODEPAGE UTF8,
  Free Pascal marks 'Grüße' as the system's code page and keeps its bytes (a UTF8String parameter
  would have had the compiler encode them twice, 18 bytes for 14). On Windows it cannot be: a
  UTF-8 source needs the directive $CODEPAGE UTF8 or a byte-order mark, without which the
  compiler reads it in the ANSI code page and this unit takes its literals as ANSI text (18
  bytes); include velmora_utf8.inc in such sources, and Free Pascal refuses to compile one that
  lacks both. The compiler's own conversions remain: a literal assigned to a UTF8String
  variable in such a source is encoded twice before this unit sees it (give the source the
  directive $CODEPAGE UTF8, Lazarus's default). Converting a string marked with another code
  page needs the cwstring unit on Unix; a conversion that loses characters raises
  EVelmoraRefused.

  Decrypt takes only ciphertexts of its key unless told Strict = False. A result other than OK
  raises the EVelmora subclass for its code, whose message names what was refused. A Free Pascal
  program on Unix that starts threads needs cthreads as the first of its uses.

  Where the library must lie: Velmora.dll with LibMareth.dll beside the program on Windows;
  libVelmora.so.1 where the system's loader finds it on Linux. Free Pascal links it as
  -lVelmora, which needs the development link libVelmora.so (-Fl the SDK's lib folder); the
  program then needs libVelmora.so.1 alone, and one without it does not start.

  Built with VELMORA_DYNAMIC defined (-dVELMORA_DYNAMIC; in Lazarus, the package's custom
  options), the unit links nothing: the library is loaded at the first call that needs it,
  from VelmoraLibraryPath if the program set it, else by the system's search, and a library
  that is missing, or lacks a function, raises EVelmoraNotLoaded, whose message says where it
  looked and what the loader answered. The program starts without it. }
unit Velmora;

{$IFDEF FPC}
  {$IF NOT DEFINED(FPC_DELPHI) AND NOT DEFINED(FPC_OBJFPC)}
    {$MODE OBJFPC}
  {$IFEND}
  {$H+}
{$ENDIF}

interface

uses
  SysUtils{$IFNDEF FPC}, SyncObjs{$ENDIF}
  {$IFDEF VELMORA_DYNAMIC}{$IFDEF FPC}, dynlibs{$ELSE}{$IFDEF MSWINDOWS}, Windows{$ENDIF}{$ENDIF}{$ENDIF};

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
  { The code of EVelmoraNotLoaded, which no library call returns. }
  VelmoraNotLoaded = -1;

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
  { VELMORA_DYNAMIC: the library could not be loaded, or lacks a function. }
  EVelmoraNotLoaded = class(EVelmora);

  { A key made from this machine's device identifier and a user text. }
  TVelmoraKey = class
  private
    FHandle: Pointer;
  public
    constructor Create(const UserText: RawByteString); overload;
    constructor Create(const UserText: UnicodeString); overload;
    destructor Destroy; override;
    { Encrypts a text of up to VelmoraMaxTextBytes bytes into upper-case hexadecimal. }
    function Encrypt(const Text: RawByteString): UTF8String; overload;
    function Encrypt(const Text: UnicodeString): UTF8String; overload;
    { Decrypts a ciphertext (either case) into the text's bytes. Strict takes only ciphertexts
      this key makes (EVelmoraNotCiphertext for anything else); not Strict reads any characters
      two at a time, and another key's ciphertext gives meaningless bytes, not an error. }
    function Decrypt(const Ciphertext: UTF8String; Strict: Boolean = True): UTF8String;
  end;

{ Makes the key of the unit-level Encrypt and Decrypt from a user text; on an error the previous
  key stays in force. }
procedure SetUserText(const UserText: RawByteString); overload;
procedure SetUserText(const UserText: UnicodeString); overload;
{ TVelmoraKey.Encrypt and Decrypt with the key of the last SetUserText. }
function Encrypt(const Text: RawByteString): UTF8String; overload;
function Encrypt(const Text: UnicodeString): UTF8String; overload;
function Decrypt(const Ciphertext: UTF8String; Strict: Boolean = True): UTF8String;
{ The loaded library's version as MAJOR * 10000 + MINOR * 100 + PATCH (10000 is 1.0.0). }
function LibraryVersion: Integer;

{$IFDEF VELMORA_DYNAMIC}
var
  { The file the library is loaded from; empty: VelmoraLibrary's name, by the system's search. Set
    it before the first call; later it changes nothing. }
  VelmoraLibraryPath: string = '';
{$ENDIF}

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
{$IFNDEF VELMORA_DYNAMIC}
function KVX_CreateKey(out Key: Pointer; UserText: PAnsiChar; UserTextLength: NativeUInt): Integer; cdecl;
  external VelmoraLibrary;
function KVX_EncodeWithKey(Key: Pointer; Text: PAnsiChar; TextLength: NativeUInt; Buffer: PAnsiChar;
  BufferSize: NativeUInt; out ResultLength: NativeUInt): Integer; cdecl; external VelmoraLibrary;
function KVX_DecodeWithKey(Key: Pointer; HexText: PAnsiChar; HexLength: NativeUInt; Flags: Cardinal;
  Buffer: PAnsiChar; BufferSize: NativeUInt; out ResultLength: NativeUInt): Integer; cdecl; external VelmoraLibrary;
function KVX_DestroyKey(Key: Pointer): Integer; cdecl; external VelmoraLibrary;
function KVX_GetVersion: Integer; cdecl; external VelmoraLibrary;
{$ELSE}
type
  TCreateKey = function(out Key: Pointer; UserText: PAnsiChar; UserTextLength: NativeUInt): Integer; cdecl;
  TEncodeWithKey = function(Key: Pointer; Text: PAnsiChar; TextLength: NativeUInt; Buffer: PAnsiChar;
    BufferSize: NativeUInt; out ResultLength: NativeUInt): Integer; cdecl;
  TDecodeWithKey = function(Key: Pointer; HexText: PAnsiChar; HexLength: NativeUInt; Flags: Cardinal;
    Buffer: PAnsiChar; BufferSize: NativeUInt; out ResultLength: NativeUInt): Integer; cdecl;
  TDestroyKey = function(Key: Pointer): Integer; cdecl;
  TGetVersion = function: Integer; cdecl;
  PImports = ^TImports;
  TImports = record
    CreateKey: TCreateKey;
    EncodeWithKey: TEncodeWithKey;
    DecodeWithKey: TDecodeWithKey;
    DestroyKey: TDestroyKey;
    GetVersion: TGetVersion;
  end;
{$IFNDEF FPC}
  TLibHandle = HMODULE;
{$ENDIF}

var
  { Published once, whole, by the first thread to load the library; never freed. }
  Imports: PImports = nil;

function NotLoaded(const Detail: string): EVelmoraNotLoaded;
begin
  Result := EVelmoraNotLoaded.CreateResult(VelmoraNotLoaded, 'Velmora', Detail);
end;

function WhereLooked(const Name: string): string;
begin
  if VelmoraLibraryPath <> '' then
    Result := 'looked at ' + Name
  else
{$IFDEF MSWINDOWS}
    Result := 'looked beside the program (' + ExtractFilePath(ParamStr(0)) + '), in the system folders and on PATH';
{$ELSE}
    Result := 'looked where the system''s loader looks: LD_LIBRARY_PATH (' + GetEnvironmentVariable('LD_LIBRARY_PATH') +
      '), the ld.so cache, /lib and /usr/lib';
{$ENDIF}
end;

function LoadError: string;
begin
{$IFDEF FPC}
  Result := GetLoadErrorStr;
{$ELSE}
  Result := SysErrorMessage(GetLastError);
{$ENDIF}
end;

function Load: PImports;
var
  Name: string;
  Handle: TLibHandle;
  Loaded: PImports;
  function Symbol(const Function_: string): Pointer;
  begin
{$IFDEF FPC}
    Result := GetProcedureAddress(Handle, Function_);
{$ELSE}
    Result := GetProcAddress(Handle, PChar(Function_));
{$ENDIF}
    if Result = nil then
    begin
      FreeLibrary(Handle);
      raise NotLoaded(Name + ' has no function ' + Function_ + ': is it the library this unit is for?');
    end;
  end;
begin
  Result := Imports;
  if Result <> nil then
    Exit;
  Name := VelmoraLibraryPath;
  if Name = '' then
    Name := VelmoraLibrary;
  Handle := LoadLibrary(PChar(Name));
  if Handle = 0 then
    raise NotLoaded(Name + ' could not be loaded (' + Trim(LoadError) + '); ' + WhereLooked(Name));
  New(Loaded);
  try
    Loaded^.CreateKey := TCreateKey(Symbol('KVX_CreateKey'));
    Loaded^.EncodeWithKey := TEncodeWithKey(Symbol('KVX_EncodeWithKey'));
    Loaded^.DecodeWithKey := TDecodeWithKey(Symbol('KVX_DecodeWithKey'));
    Loaded^.DestroyKey := TDestroyKey(Symbol('KVX_DestroyKey'));
    Loaded^.GetVersion := TGetVersion(Symbol('KVX_GetVersion'));
  except
    Dispose(Loaded);
    raise;
  end;
  { Another thread may have loaded it meanwhile: keep its table, and drop this load's reference. }
{$IFDEF FPC}
  Result := InterlockedCompareExchange(Pointer(Imports), Loaded, nil);
{$ELSE}
  Result := TInterlocked.CompareExchange(Pointer(Imports), Loaded, nil);
{$ENDIF}
  if Result = nil then
    Result := Loaded
  else
  begin
    Dispose(Loaded);
    FreeLibrary(Handle);
  end;
end;

function KVX_CreateKey(out Key: Pointer; UserText: PAnsiChar; UserTextLength: NativeUInt): Integer;
begin
  Key := nil;
  Result := Load^.CreateKey(Key, UserText, UserTextLength);
end;

function KVX_EncodeWithKey(Key: Pointer; Text: PAnsiChar; TextLength: NativeUInt; Buffer: PAnsiChar;
  BufferSize: NativeUInt; out ResultLength: NativeUInt): Integer;
begin
  ResultLength := 0;
  Result := Load^.EncodeWithKey(Key, Text, TextLength, Buffer, BufferSize, ResultLength);
end;

function KVX_DecodeWithKey(Key: Pointer; HexText: PAnsiChar; HexLength: NativeUInt; Flags: Cardinal;
  Buffer: PAnsiChar; BufferSize: NativeUInt; out ResultLength: NativeUInt): Integer;
begin
  ResultLength := 0;
  Result := Load^.DecodeWithKey(Key, HexText, HexLength, Flags, Buffer, BufferSize, ResultLength);
end;

function KVX_DestroyKey(Key: Pointer): Integer;
begin
  Result := Load^.DestroyKey(Key);
end;

function KVX_GetVersion: Integer;
begin
  Result := Load^.GetVersion();
end;
{$ENDIF}

const
{$IFDEF UNIX}
  CodePageAcp = 0;
{$ENDIF}
  CodePageUtf8 = 65001;
  CodePageNone = $FFFF;

{ A text's bytes in UTF-8, marked UTF-8, from whatever the caller passed (see the unit's notes).
  A conversion that loses characters (the system lacks the code page, or cwstring is missing on
  Unix, and '?' takes their place) is refused rather than encrypted. }
function Utf8Of(const Text: RawByteString): UTF8String;
var
  Converted, Back: RawByteString;
  CodePage: Word;
  I, Differs: Integer;
begin
  Result := '';
  if Length(Text) = 0 then
    Exit;
  Converted := Text;
  CodePage := StringCodePage(Text);
{$IFDEF UNIX}
  if CodePage = CodePageAcp then
    CodePage := CodePageUtf8;
{$ENDIF}
  if (CodePage <> CodePageUtf8) and (CodePage <> CodePageNone) then
  begin
    SetCodePage(Converted, CodePageUtf8, True);
    Back := Converted;
    SetCodePage(Back, CodePage, True);
    Differs := Ord(Length(Back) <> Length(Text));
    if Differs = 0 then
      for I := 1 to Length(Text) do
        Differs := Differs or (Ord(Back[I]) xor Ord(Text[I]));
    if Differs <> 0 then
      raise EVelmoraRefused.CreateResult(VelmoraRefused, 'Velmora', 'refused: the text is marked code page ' +
        IntToStr(CodePage) + ', and its conversion to UTF-8 does not convert back to the same bytes (characters ' +
        'that code page lacks, or no conversion for it: on Unix, cwstring first among the uses)');
  end;
  SetLength(Result, Length(Converted));
  Move(Converted[1], Result[1], Length(Converted));
end;

{ A UTF-16 text's bytes in UTF-8. A lone surrogate (half of a pair without the other half), which
  UTF-8 cannot carry and the conversion would silently leave out, is refused rather than
  encrypted. }
function Utf8OfUnicode(const Text: UnicodeString): UTF8String;
var
  I: Integer;
  Unit_: Word;
begin
  I := 1;
  while I <= Length(Text) do
  begin
    Unit_ := Ord(Text[I]);
    if (Unit_ >= $D800) and (Unit_ <= $DBFF) and (I < Length(Text)) and (Ord(Text[I + 1]) >= $DC00) and
      (Ord(Text[I + 1]) <= $DFFF) then
      Inc(I, 2)
    else if (Unit_ >= $D800) and (Unit_ <= $DFFF) then
      raise EVelmoraRefused.CreateResult(VelmoraRefused, 'Velmora', 'refused: the text holds a lone surrogate at ' +
        'character ' + IntToStr(I) + ', which UTF-8 cannot carry')
    else
      Inc(I);
  end;
  Result := UTF8Encode(Text);
end;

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

constructor TVelmoraKey.Create(const UserText: RawByteString);
begin
  inherited Create;
  FHandle := CreateHandle(Utf8Of(UserText));
end;

constructor TVelmoraKey.Create(const UserText: UnicodeString);
begin
  inherited Create;
  FHandle := CreateHandle(Utf8OfUnicode(UserText));
end;

destructor TVelmoraKey.Destroy;
begin
  if FHandle <> nil then
    KVX_DestroyKey(FHandle);
  inherited Destroy;
end;

function EncryptWith(Handle: Pointer; const Text: UTF8String): UTF8String;
begin
  Check(Run(Handle, False, False, Text, Result), CallName(False), RefusedDetail(False, Text));
end;

function TVelmoraKey.Encrypt(const Text: RawByteString): UTF8String;
begin
  Result := EncryptWith(FHandle, Utf8Of(Text));
end;

function TVelmoraKey.Encrypt(const Text: UnicodeString): UTF8String;
begin
  Result := EncryptWith(FHandle, Utf8OfUnicode(Text));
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

procedure SetUserTextUtf8(const UserText: UTF8String);
var
  Previous: Pointer;
begin
  Previous := ExchangeCurrentKey(CreateHandle(UserText));
  if Previous <> nil then
    KVX_DestroyKey(Previous);
end;

procedure SetUserText(const UserText: RawByteString);
begin
  SetUserTextUtf8(Utf8Of(UserText));
end;

procedure SetUserText(const UserText: UnicodeString);
begin
  SetUserTextUtf8(Utf8OfUnicode(UserText));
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

function Encrypt(const Text: RawByteString): UTF8String;
begin
  Result := RunCurrent(False, False, Utf8Of(Text));
end;

function Encrypt(const Text: UnicodeString): UTF8String;
begin
  Result := RunCurrent(False, False, Utf8OfUnicode(Text));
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
