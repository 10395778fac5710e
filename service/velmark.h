// Contract of the certification authority's certificate service, in the interface notation
// of the gSOAP generator. The binding (wire classes, readers, writers, dispatchers and client
// calls) is generated from this file at build time.
//
// The generator numbers the types in the order it meets them, and those numbers are the type
// ids of the binding: soap_type, the dispatchers and the runtime's registration records use
// them. They never leave the process (the wire carries element names), but the program's
// code and tests name them, so keep the declaration order and keep new declarations out of
// this file.

//gsoap ns2 schema namespace: http://ca.tarvel.example/velmark-20060729/types/
//gsoap ns2 schema elementForm: qualified
//gsoap ns2 schema attributeForm: unqualified

//gsoap ns1 service name: velmark
//gsoap ns1 service type: velmarkPortType
//gsoap ns1 service port: http://localhost:11080/caTEST/Norvane/services/velmarkSOAP
//gsoap ns1 service namespace: http://ca.tarvel.example/velmark-20060729/
//gsoap ns1 service transport: http://schemas.xmlsoap.org/soap/http
//gsoap ns1 schema namespace: http://ca.tarvel.example/velmark-20060729/
//gsoap ns1 schema elementForm: qualified

#import "stlvector.h"

class xsd__base64Binary
{ public:
  unsigned char *__ptr;
  int __size;
  char *id;
  char *type;
  char *options;
};

class xsd__hexBinary
{ public:
  unsigned char *__ptr;
  int __size;
};

class ns2__PropertyType;
class ns2__RenewCertificateRequestType;
class ns2__RenewCertificateResponseType;
class ns2__EnrollPersonalCertificateRequestType;
class ns2__EnrollPersonalCertificateResponseType;
class ns2__EnrollCertificateRequestType;
class ns2__EnrollCertificateResponseType;
class ns2__UserType;
class ns2__UserPasswordType;
class ns2__CardSerialPinType;
class ns2__PinPukCodeType;
class ns2__ListPasswordsRequestType;
class ns2__ListPasswordsResponseType;
class ns2__ListPinsRequestType;
class ns2__ListPinsResponseType;
class ns2__CreatePinPrintRecordRequestType;
class ns2__CreatePinPrintRecordResponseType;
class ns2__LoginRequestType;
class ns2__LoginResponseType;
class ns2__SetPasswordStatusRequest;
class ns2__PasswordStatus;
class ns2__SetPasswordStatusResponse;
class ns2__SetPinStatusRequest;
class ns2__PinStatus;
class ns2__SetPinStatusResponse;
class ns2__GetCardPinRequest;
class ns2__GetCardPinResponse;
class ns2__GetPinPukCodesRequest;
class ns2__GetPinPukCodesResponse;
class ns2__OrderSearchFilterType;
class ns2__OrderSearchRequestType;
class ns2__OrderSearchResponseType;
class ns2__AuditLogSearchFilterType;
class ns2__EventType;
class ns2__AuditLogSearchRequestType;
class ns2__AuditLogSearchResponseType;
class ns2__OrderType;
class ns2__AddCertificateRequestType;
class ns2__AddCertificateResponseType;
class ns2__SetOrderStatusRequest;
class ns2__SetOrderStatusResponse;
class ns2__AddUserRequestType;
class ns2__AddUserResponseType;
class ns2__AddCertificateOwnerRequestType;
class ns2__AddCertificateOwnerResponseType;
class ns2__ValidateCertificateOwnerRequestType;
class ns2__ValidateCertificateOwnerResponseType;

typedef std::string ns2__VersionType;

class ns2__RenewCertificateRequestType
{ public:
  ns2__VersionType version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__PropertyType
{ public:
  std::string __item;
  @std::string name 1;
  struct soap *soap;
};

class ns2__RenewCertificateResponseType
{ public:
  ns2__VersionType version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__EnrollPersonalCertificateRequestType
{ public:
  ns2__VersionType version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__EnrollPersonalCertificateResponseType
{ public:
  ns2__VersionType version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__EnrollCertificateRequestType
{ public:
  ns2__VersionType version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__EnrollCertificateResponseType
{ public:
  ns2__VersionType version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__UserType
{ public:
  int userID 1;
  std::string firstName 1;
  std::string lastName 1;
  std::string *externalID 0;
  std::string *email 0;
  std::string *company 0;
  std::string *address1 0;
  std::string *address2 0;
  std::string *zipCode 0;
  std::string *city 0;
  std::string *country 0;
  time_t *creationTime 0;
  std::string *bankBic 0;
  std::string *otpMobilePhone 0;
  struct soap *soap;
};

class ns2__UserPasswordType
{ public:
  xsd__hexBinary password 1;
  ns2__UserType *user nullptr 1;
  time_t creationTime 1;
  struct soap *soap;
};

class ns2__CardSerialPinType
{ public:
  xsd__hexBinary pin 1;
  xsd__hexBinary puk 1;
  std::string cardSerial 1;
  ns2__UserType *user nullptr 1;
  time_t creationTime 1;
  struct soap *soap;
};

class ns2__PinPukCodeType
{ public:
  xsd__hexBinary pin 1;
  xsd__hexBinary puk 1;
  std::string *cardSerial 0;
  std::vector<std::string> certSerial 0;
  std::vector<ns2__UserType*> user 0;
  time_t creationTime 1;
  struct soap *soap;
};

class ns2__ListPasswordsRequestType
{ public:
  std::string version 1;
  int *status 0;
  time_t *timeFrom 0;
  time_t *timeTo 0;
  ns2__UserType *user 0;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__ListPasswordsResponseType
{ public:
  std::string version 1;
  std::vector<ns2__UserPasswordType*> password 0;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__ListPinsRequestType
{ public:
  std::string version 1;
  int *status 0;
  time_t *timeFrom 0;
  time_t *timeTo 0;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__ListPinsResponseType
{ public:
  std::string version 1;
  std::vector<ns2__CardSerialPinType*> pin 0;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__CreatePinPrintRecordRequestType
{ public:
  std::string version 1;
  int userID 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__CreatePinPrintRecordResponseType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__LoginRequestType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__LoginResponseType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__SetPasswordStatusRequest
{ public:
  std::string version 1;
  std::vector<ns2__PasswordStatus*> status 0;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__PasswordStatus
{ public:
  int userID 1;
  xsd__hexBinary password 1;
  int status 1;
  struct soap *soap;
};

class ns2__SetPasswordStatusResponse
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__SetPinStatusRequest
{ public:
  std::string version 1;
  std::vector<ns2__PinStatus*> status 0;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__PinStatus
{ public:
  std::string cardSerial 1;
  int status 1;
  struct soap *soap;
};

class ns2__SetPinStatusResponse
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__GetCardPinRequest
{ public:
  std::string version 1;
  std::string cardSerial 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__GetCardPinResponse
{ public:
  std::string version 1;
  ns2__CardSerialPinType *pin 0;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__GetPinPukCodesRequest
{ public:
  std::string version 1;
  std::vector<std::string> cardSerial 0;
  std::vector<std::string> certSerial 0;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__GetPinPukCodesResponse
{ public:
  std::string version 1;
  std::vector<ns2__PinPukCodeType*> pinPukCode 0;
  std::vector<ns2__PropertyType*> property 1;
  struct soap *soap;
};

class ns2__OrderSearchFilterType
{ public:
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__OrderSearchRequestType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> filter 0;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__OrderSearchResponseType
{ public:
  std::string version 1;
  std::vector<ns2__OrderType*> order 0;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__AuditLogSearchFilterType
{ public:
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__EventType
{ public:
  int eventID 1;
  int userID 1;
  int adminID 1;
  int type 1;
  int section 1;
  std::string application 1;
  std::string source 1;
  std::string attributes 1;
  std::string comment 1;
  time_t timestamp 1;
  ns2__UserType *user 0;
  struct soap *soap;
};

class ns2__AuditLogSearchRequestType
{ public:
  std::string version 1;
  ns2__AuditLogSearchFilterType *filter nullptr 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__AuditLogSearchResponseType
{ public:
  std::string version 1;
  std::vector<ns2__EventType*> event 0;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__OrderType
{ public:
  std::string order 1;
  ns2__UserType *user 0;
  struct soap *soap;
};

class ns2__AddCertificateRequestType
{ public:
  std::string version 1;
  int userID 1;
  std::vector<xsd__base64Binary> certificate 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__AddCertificateResponseType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__SetOrderStatusRequest
{ public:
  std::string version 1;
  int orderID 1;
  int status 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__SetOrderStatusResponse
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__AddUserRequestType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__AddUserResponseType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__AddCertificateOwnerRequestType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__AddCertificateOwnerResponseType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__ValidateCertificateOwnerRequestType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

class ns2__ValidateCertificateOwnerResponseType
{ public:
  std::string version 1;
  std::vector<ns2__PropertyType*> property 0;
  struct soap *soap;
};

// The operations, in the order of the service description.

//gsoap ns1 service method-style: renewCertificate document
//gsoap ns1 service method-encoding: renewCertificate literal
//gsoap ns1 service method-action: renewCertificate http://ca.tarvel.example/velmark-20060729/renewCertificate
int __ns1__renewCertificate(
    ns2__RenewCertificateRequestType *ns1__renewCertificateRequest,
    ns2__RenewCertificateResponseType &ns1__renewCertificateResponse);

//gsoap ns1 service method-style: enrollPersonalCertificate document
//gsoap ns1 service method-encoding: enrollPersonalCertificate literal
//gsoap ns1 service method-action: enrollPersonalCertificate http://ca.tarvel.example/velmark-20060729/enrollPersonalCertificate
int __ns1__enrollPersonalCertificate(
    ns2__EnrollPersonalCertificateRequestType *ns1__enrollPersonalCertificateRequest,
    ns2__EnrollPersonalCertificateResponseType &ns1__enrollPersonalCertificateResponse);

//gsoap ns1 service method-style: enrollCertificate document
//gsoap ns1 service method-encoding: enrollCertificate literal
//gsoap ns1 service method-action: enrollCertificate http://ca.tarvel.example/velmark-20060729/enrollCertificate
int __ns1__enrollCertificate(
    ns2__EnrollCertificateRequestType *ns1__enrollCertificateRequest,
    ns2__EnrollCertificateResponseType &ns1__enrollCertificateResponse);

//gsoap ns1 service method-style: listPasswords document
//gsoap ns1 service method-encoding: listPasswords literal
//gsoap ns1 service method-action: listPasswords http://ca.tarvel.example/velmark-20060729/listPasswords
int __ns1__listPasswords(
    ns2__ListPasswordsRequestType *ns1__listPasswordsRequest,
    ns2__ListPasswordsResponseType &ns1__listPasswordsResponse);

//gsoap ns1 service method-style: listPins document
//gsoap ns1 service method-encoding: listPins literal
//gsoap ns1 service method-action: listPins http://ca.tarvel.example/velmark-20060729/listPins
int __ns1__listPins(
    ns2__ListPinsRequestType *ns1__listPinsRequest,
    ns2__ListPinsResponseType &ns1__listPinsResponse);

//gsoap ns1 service method-style: createPinPrintRecord document
//gsoap ns1 service method-encoding: createPinPrintRecord literal
//gsoap ns1 service method-action: createPinPrintRecord http://ca.tarvel.example/velmark-20060729/createPinPrintRecord
int __ns1__createPinPrintRecord(
    ns2__CreatePinPrintRecordRequestType *ns1__createPinPrintRecordRequest,
    ns2__CreatePinPrintRecordResponseType &ns1__createPinPrintRecordResponse);

//gsoap ns1 service method-style: login document
//gsoap ns1 service method-encoding: login literal
//gsoap ns1 service method-action: login http://ca.tarvel.example/velmark-20060729/login
int __ns1__login(
    ns2__LoginRequestType *ns1__loginRequest,
    ns2__LoginResponseType &ns1__loginResponse);

//gsoap ns1 service method-style: setPasswordStatus document
//gsoap ns1 service method-encoding: setPasswordStatus literal
//gsoap ns1 service method-action: setPasswordStatus http://ca.tarvel.example/velmark-20060729/setPasswordStatus
int __ns1__setPasswordStatus(
    ns2__SetPasswordStatusRequest *ns1__setPasswordStatusRequest,
    ns2__SetPasswordStatusResponse &ns1__setPasswordStatusResponse);

//gsoap ns1 service method-style: setPinStatus document
//gsoap ns1 service method-encoding: setPinStatus literal
//gsoap ns1 service method-action: setPinStatus http://ca.tarvel.example/velmark-20060729/setPinStatus
int __ns1__setPinStatus(
    ns2__SetPinStatusRequest *ns1__setPinStatusRequest,
    ns2__SetPinStatusResponse &ns1__setPinStatusResponse);

//gsoap ns1 service method-style: getCardPin document
//gsoap ns1 service method-encoding: getCardPin literal
//gsoap ns1 service method-action: getCardPin http://ca.tarvel.example/velmark-20060729/getCardPin
int __ns1__getCardPin(
    ns2__GetCardPinRequest *ns1__getCardPinRequest,
    ns2__GetCardPinResponse &ns1__getCardPinResponse);

//gsoap ns1 service method-style: getPinPukCodes document
//gsoap ns1 service method-encoding: getPinPukCodes literal
//gsoap ns1 service method-action: getPinPukCodes http://ca.tarvel.example/velmark-20060729/getPinPukCodes
int __ns1__getPinPukCodes(
    ns2__GetPinPukCodesRequest *ns1__getPinPukCodesRequest,
    ns2__GetPinPukCodesResponse &ns1__getPinPukCodesResponse);

//gsoap ns1 service method-style: orderSearch document
//gsoap ns1 service method-encoding: orderSearch literal
//gsoap ns1 service method-action: orderSearch http://ca.tarvel.example/velmark-20060729/orderSearch
int __ns1__orderSearch(
    ns2__OrderSearchRequestType *ns1__orderSearchRequest,
    ns2__OrderSearchResponseType &ns1__orderSearchResponse);

//gsoap ns1 service method-style: auditLogSearch document
//gsoap ns1 service method-encoding: auditLogSearch literal
//gsoap ns1 service method-action: auditLogSearch http://ca.tarvel.example/velmark-20060729/auditLogSearch
int __ns1__auditLogSearch(
    ns2__AuditLogSearchRequestType *ns1__auditLogSearchRequest,
    ns2__AuditLogSearchResponseType &ns1__auditLogSearchResponse);

//gsoap ns1 service method-style: addCertificate document
//gsoap ns1 service method-encoding: addCertificate literal
//gsoap ns1 service method-action: addCertificate http://ca.tarvel.example/velmark-20060729/addCertificate
int __ns1__addCertificate(
    ns2__AddCertificateRequestType *ns1__addCertificateRequest,
    ns2__AddCertificateResponseType &ns1__addCertificateResponse);

//gsoap ns1 service method-style: setOrderStatus document
//gsoap ns1 service method-encoding: setOrderStatus literal
//gsoap ns1 service method-action: setOrderStatus http://ca.tarvel.example/velmark-20060729/setOrderStatus
int __ns1__setOrderStatus(
    ns2__SetOrderStatusRequest *ns1__setOrderStatusRequest,
    ns2__SetOrderStatusResponse &ns1__setOrderStatusResponse);

//gsoap ns1 service method-style: addUser document
//gsoap ns1 service method-encoding: addUser literal
//gsoap ns1 service method-action: addUser http://ca.tarvel.example/velmark-20060729/addUser
int __ns1__addUser(
    ns2__AddUserRequestType *ns1__addUserRequest,
    ns2__AddUserResponseType &ns1__addUserResponse);

//gsoap ns1 service method-style: addCertificateOwner document
//gsoap ns1 service method-encoding: addCertificateOwner literal
//gsoap ns1 service method-action: addCertificateOwner http://ca.tarvel.example/velmark-20060729/addCertificateOwner
int __ns1__addCertificateOwner(
    ns2__AddCertificateOwnerRequestType *ns1__addCertificateOwnerRequest,
    ns2__AddCertificateOwnerResponseType &ns1__addCertificateOwnerResponse);

//gsoap ns1 service method-style: validateCertificateOwner document
//gsoap ns1 service method-encoding: validateCertificateOwner literal
//gsoap ns1 service method-action: validateCertificateOwner http://ca.tarvel.example/velmark-20060729/validateCertificateOwner
int __ns1__validateCertificateOwner(
    ns2__ValidateCertificateOwnerRequestType *ns1__validateCertificateOwnerRequest,
    ns2__ValidateCertificateOwnerResponseType &ns1__validateCertificateOwnerResponse);
