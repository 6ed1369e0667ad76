{ The Pascal unit's check program; check_binding.sh runs it and says what it must print. }
program pascal_check;

{$IFDEF FPC}
  {$IF NOT DEFINED(FPC_DELPHI)}{$MODE OBJFPC}{$IFEND}
  {$H+}
{$ENDIF}

uses
  {$IFDEF UNIX}cthreads,{$ENDIF}
  Classes, SysUtils, Velmora;

type
  TTexts = array of UTF8String;
  TCall = (SetUser, SetEmptyUser, SetUserWithZero, EncryptText, DecryptText, DecryptLenient, CreateEmptyKey,
    EncryptUnicode, SetUserUnicode);

  { Round trips through the unit-level calls, or through Key when one is given. }
  TWorker = class(TThread)
  public
    First: Integer;
    Wrong: Integer;
    Key: TVelmoraKey;
    procedure Execute; override;
  end;

var
  Failures: Integer = 0;
  Texts, Ciphertexts: TTexts;
  Argument: UTF8String;
  UnicodeArgument: UnicodeString;

procedure Fail(const What: string);
begin
  WriteLn(StdErr, 'FAILED: ', What);
  Inc(Failures);
end;

{ Bytes as they are, marked UTF-8, with no conversion on the way. }
function Utf8Bytes(const Bytes: RawByteString): UTF8String;
begin
  Result := '';
  SetLength(Result, Length(Bytes));
  if Length(Bytes) > 0 then
    Move(Bytes[1], Result[1], Length(Bytes));
end;

function Repeated(C: AnsiChar; Count: Integer): UTF8String;
begin
  Result := '';
  SetLength(Result, Count);
  FillChar(Result[1], Count, C);
end;

procedure Perform(Call: TCall);
begin
  case Call of
    SetUser: SetUserText(Argument);
    SetEmptyUser: SetUserText('');
    SetUserWithZero: SetUserText('a'#0'b');
    EncryptText: Encrypt(Argument);
    DecryptText: Decrypt(Argument);
    DecryptLenient: Decrypt(Argument, False);
    CreateEmptyKey: TVelmoraKey.Create('').Free;
    EncryptUnicode: Encrypt(UnicodeArgument);
    SetUserUnicode: SetUserText(UnicodeArgument);
  end;
end;

{ 'ok', or the code and the name of the class raised for it. }
function Outcome(Call: TCall; const Input: UTF8String): string;
begin
  Argument := Input;
  try
    Perform(Call);
    Result := 'ok';
  except
    on E: EVelmoraNotReady do Result := IntToStr(E.ResultCode) + ' NotReady';
    on E: EVelmoraZeroByte do Result := IntToStr(E.ResultCode) + ' ZeroByte';
    on E: EVelmoraRefused do Result := IntToStr(E.ResultCode) + ' Refused';
    on E: EVelmoraOutOfMemory do Result := IntToStr(E.ResultCode) + ' OutOfMemory';
    on E: EVelmoraTooSmall do Result := IntToStr(E.ResultCode) + ' TooSmall';
    on E: EVelmoraNotCiphertext do Result := IntToStr(E.ResultCode) + ' NotCiphertext';
    on E: EVelmoraNotAKey do Result := IntToStr(E.ResultCode) + ' NotAKey';
    on E: EVelmora do Result := IntToStr(E.ResultCode) + ' Unknown';
  end;
end;

procedure Expect(const What, Expected: string; Call: TCall; const Input: UTF8String);
var
  Got: string;
begin
  Got := Outcome(Call, Input);
  if Got <> Expected then
    Fail(What + ': ' + Got + ', expected ' + Expected);
end;

procedure TWorker.Execute;
var
  I, K: Integer;
begin
  for I := 0 to 299 do
  begin
    K := (First + I) mod Length(Texts);
    try
      if Key <> nil then
      begin
        if (Key.Encrypt(Texts[K]) <> Ciphertexts[K]) or (Key.Decrypt(Ciphertexts[K]) <> Texts[K]) then
          Inc(Wrong);
      end
      else
      begin
        if Encrypt(Texts[K]) <> Ciphertexts[K] then
          Inc(Wrong);
        if Decrypt(Ciphertexts[K]) <> Texts[K] then
          Inc(Wrong);
      end;
    except
      on EVelmora do Inc(Wrong);
    end;
  end;
end;

procedure ReadTexts(const FileName: string);
var
  Stream: TFileStream;
  Content: RawByteString;
  Start, I: Integer;
begin
  Content := '';
  Stream := TFileStream.Create(FileName, fmOpenRead);
  try
    SetLength(Content, Stream.Size);
    if Stream.Size > 0 then
      Stream.ReadBuffer(Content[1], Stream.Size);
  finally
    Stream.Free;
  end;
  Start := 1;
  for I := 1 to Length(Content) do
    if Content[I] = #10 then
    begin
      SetLength(Texts, Length(Texts) + 1);
      Texts[High(Texts)] := Utf8Bytes(Copy(Content, Start, I - Start));
      Start := I + 1;
    end;
end;

function Real(const User: UTF8String; const FileName: string): Integer;
var
  Block, Ciphertext: UTF8String;
  I, Wrong, Round: Integer;
  Workers: array[0..7] of TWorker;
  Key, Other: TVelmoraKey;
begin
  Block := Repeated('0', 32);
  Expect('encrypt before a user text', '1 NotReady', EncryptText, 'x');
  Expect('decrypt before a user text', '1 NotReady', DecryptText, Block);
  Expect('empty user text', '2 Refused', SetEmptyUser, '');
  SetUserText(User);

  ReadTexts(FileName);
  SetLength(Ciphertexts, Length(Texts));
  for I := 0 to High(Texts) do
  begin
    Ciphertext := Encrypt(Texts[I]);
    if Decrypt(Ciphertext) <> Texts[I] then
      Fail('round trip of a text of ' + IntToStr(Length(Texts[I])) + ' bytes');
    if Decrypt(Utf8Bytes(LowerCase(Ciphertext))) <> Texts[I] then
      Fail('lower-case ciphertext of a text of ' + IntToStr(Length(Texts[I])) + ' bytes');
    Ciphertexts[I] := Ciphertext;
    WriteLn(Ciphertext);
  end;

  Expect('text over 4096 bytes', '2 Refused', EncryptText, Repeated('a', 4097));
  Expect('ciphertext over 8224 characters', '2 Refused', DecryptText, Repeated('0', 8225));
  Expect('text with a zero byte', '5 ZeroByte', EncryptText, 'a'#0'b');
  Expect('user text with a zero byte', '5 ZeroByte', SetUserWithZero, '');
  Expect('ciphertext with a zero byte', '5 ZeroByte', DecryptText, Block + #0 + Block);
  { Strict by default: what is not whole blocks of hexadecimal digits is no ciphertext. }
  Expect('strict decrypt of ZZ', '6 NotCiphertext', DecryptText, 'ZZ');
  Expect('strict decrypt of an odd length', '6 NotCiphertext', DecryptText, Copy(Ciphertexts[0], 2, 31));
  Expect('strict decrypt of half a block', '6 NotCiphertext', DecryptText, Copy(Block, 1, 16));
  Expect('strict decrypt a digit short', '6 NotCiphertext', DecryptText, Copy(Ciphertexts[3], 2, 63));
  Expect('lenient decrypt of ZZ', 'ok', DecryptLenient, 'ZZ');
  Expect('a key of an empty user text', '2 Refused', CreateEmptyKey, '');
  { A lone surrogate, which UTF-8 cannot carry, is refused, never left out of the text. }
  UnicodeArgument := 'a' + WideChar($D800) + 'b';
  Expect('a text with a lone high surrogate', '2 Refused', EncryptUnicode, '');
  UnicodeArgument := WideChar($DC00) + 'b';
  Expect('a text with a lone low surrogate', '2 Refused', EncryptUnicode, '');
  UnicodeArgument := 'a' + WideChar($DBFF);
  Expect('a text ending in a high surrogate', '2 Refused', EncryptUnicode, '');
  UnicodeArgument := 'a' + WideChar($D800);
  Expect('a user text with a lone surrogate', '2 Refused', SetUserUnicode, '');
  UnicodeArgument := 'a' + WideChar($D83D) + WideChar($DE00);
  Expect('a text with a surrogate pair', 'ok', EncryptUnicode, '');
  try
    Encrypt(Repeated('a', 4097));
  except
    on E: EVelmoraRefused do
      if Pos('4097 bytes', E.Message) = 0 then
        Fail('the refusal of a long text does not say its length: ' + E.Message);
  end;
  if (LibraryVersion < 10000) or (LibraryVersion >= 20000) then
    Fail('library version ' + IntToStr(LibraryVersion));

  { A key beside the unit-level calls gives their ciphertexts; another user text, others. }
  Key := TVelmoraKey.Create(User);
  Other := TVelmoraKey.Create('another user');
  for I := 0 to High(Texts) do
    if (Key.Encrypt(Texts[I]) <> Ciphertexts[I]) or (Key.Decrypt(Ciphertexts[I]) <> Texts[I]) or
      (Other.Encrypt(Texts[I]) = Ciphertexts[I]) then
      Fail('a key and the unit-level calls differ on a text of ' + IntToStr(Length(Texts[I])) + ' bytes');
  { Another SetUserText replaces the unit-level key, and the first user text's comes back. }
  SetUserText('another user');
  if Encrypt(Texts[0]) <> Other.Encrypt(Texts[0]) then
    Fail('the unit-level calls after another SetUserText are not that user text''s');
  SetUserText(User);
  if Encrypt(Texts[0]) <> Ciphertexts[0] then
    Fail('the unit-level calls after SetUserText of the first user text again are not its');
  Other.Free;

  { Texts of different lengths in each thread, so that a result copied out for another thread
    shows as a wrong text: the unit-level calls, then one key from 8 threads. }
  for Round := 1 to 2 do
  begin
    for I := 0 to 7 do
    begin
      Workers[I] := TWorker.Create(True);
      Workers[I].First := I;
      if Round = 2 then
        Workers[I].Key := Key;
      Workers[I].Start;
    end;
    Wrong := 0;
    for I := 0 to 7 do
    begin
      Workers[I].WaitFor;
      Inc(Wrong, Workers[I].Wrong);
      Workers[I].Free;
    end;
    if Wrong <> 0 then
      Fail(IntToStr(Wrong) + ' wrong results from 8 threads at once, round ' + IntToStr(Round));
  end;
  Key.Free;
  if Failures = 0 then
    Result := 0
  else
    Result := 1;
end;

procedure Failing;
var
  Round: Integer;
begin
  WriteLn(Outcome(SetUser, 'u'));
  for Round := 1 to 2 do
  begin
    WriteLn(Outcome(EncryptText, 'x'));
    WriteLn(Outcome(DecryptText, '00'));
  end;
end;

begin
  if (ParamCount = 3) and (ParamStr(1) = 'real') then
    ExitCode := Real(Utf8Bytes(ParamStr(2)), ParamStr(3))
  else if (ParamCount = 1) and (ParamStr(1) = 'fail') then
    Failing
  else
  begin
    WriteLn(StdErr, 'usage: pascal_check real USER_TEXT TEXTS_FILE | pascal_check fail');
    ExitCode := 2;
  end;
end.
